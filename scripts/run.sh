#!/usr/bin/env bash
# Installs what is missing, builds the program (Release, no sanitizers) and
# starts it in run/ (its pos.ini, logs/ and data/ live there). With a display
# it opens the window; without one it runs the page host on loopback and
# prints the address to open in a browser.
#
#   scripts/run.sh              # window, or page host without a display
#   scripts/run.sh --ui-host    # page host even with a display
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

scripts/setup.sh
(cd frontend && npm ci --no-audit --no-fund)

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQD_BUILD_TESTS=OFF -DQD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target qorvel-dide

mkdir -p run
cd run
if [ "${1:-}" != "--ui-host" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$repo/$build/backend/shell/qorvel-dide"
fi
echo "No display: starting the page host. Open the address below in a browser on this computer."
exec "$repo/$build/backend/shell/qorvel-dide" --ui-host 127.0.0.1:0 --headless
