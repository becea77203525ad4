#!/usr/bin/env bash
# Installs what is missing, builds the program (Release, no sanitizers) and
# starts it in run/ (its pos.ini, logs/ and data/ live there). With a display
# it opens the window; without one it runs the page host on loopback and
# prints the address to open in a browser. With --demo it first starts a
# demonstration back office on loopback (frontend/demo/), seeded with one
# restaurant, and runs the program in run/demo/ pointed at it.
#
#   scripts/run.sh                    # window, or page host without a display
#   scripts/run.sh --ui-host          # page host even with a display
#   scripts/run.sh --demo [--ui-host] # the same against the demo back office
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

scripts/setup.sh
(cd frontend && npm ci --no-audit --no-fund)

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQD_BUILD_TESTS=OFF -DQD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target qorvel-dide

demo=no
ui_host=no
for arg in "$@"; do
  case "$arg" in
    --demo) demo=yes ;;
    --ui-host) ui_host=yes ;;
    *) echo "usage: scripts/run.sh [--demo] [--ui-host]" >&2; exit 2 ;;
  esac
done

program=("$repo/$build/backend/shell/qorvel-dide")
folder=run
if [ "$demo" = yes ]; then
  # The demo keeps its own store, logs and pos.ini, apart from a real restaurant's.
  program=(node "$repo/frontend/demo/demo.mjs" "${program[@]}")
  folder=run/demo
fi
if [ "$ui_host" = no ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the page host. Open the address below in a browser on this computer."
  ui_host=yes
fi
if [ "$ui_host" = yes ]; then program+=(--ui-host 127.0.0.1:0 --headless); fi

mkdir -p "$folder"
cd "$folder"
exec "${program[@]}"
