#!/usr/bin/env bash
# Installs what is missing, builds the program (Release, no sanitizers) and
# starts it in run/ (its pos.ini, logs/ and data/ live there). With a display
# it opens the window; without one it runs the page host on loopback and
# prints the address to open in a browser. With --demo it first starts a
# demonstration back office on loopback (frontend/demo/), seeded with a
# dine-in restaurant (--demo=quick: a quick-service one), and a private print
# server when cupsd is installed, and runs the program in run/demo/
# (run/demo-quick/) pointed at them.
#
#   scripts/run.sh                          # window, or page host without a display
#   scripts/run.sh --ui-host                # page host even with a display
#   scripts/run.sh --demo[=quick] [--ui-host] # the same against the demo back office
#
# A second start repeats only what changed: the page libraries are installed
# again only when node_modules no longer matches the lock file, and ninja
# rebuilds only what its sources changed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

usage="usage: scripts/run.sh [--demo | --demo=quick] [--ui-host]"
demo=no
ui_host=no
for arg in "$@"; do
  case "$arg" in
    --demo) demo=dine-in ;;
    --demo=quick) demo=quick ;;
    --ui-host) ui_host=yes ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
# npm rewrites node_modules/.package-lock.json whenever it changes what is
# installed: while its packages are those of the lock file, nothing is missing.
if ! node -e '
  const fs = require("fs");
  const read = (f) => JSON.parse(fs.readFileSync(f, "utf8")).packages;
  const wanted = { ...read("frontend/package-lock.json") };
  delete wanted[""];
  process.exit(JSON.stringify(wanted) === JSON.stringify(read("frontend/node_modules/.package-lock.json")) ? 0 : 1);
' 2>/dev/null; then
  (cd frontend && npm ci --no-audit --no-fund)
fi

# The release preset (CMakePresets.json): the program alone, in build/release.
# Once configured, ninja runs CMake again itself when a CMakeLists changes.
build=build/release
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release

exe="$repo/$build/backend/shell/qorvel-dide"
# The demo keeps its own store, logs and pos.ini, apart from a real restaurant's.
case "$demo" in
  no) program=("$exe"); folder=run ;;
  dine-in) program=(node "$repo/frontend/demo/demo.mjs" "$exe"); folder=run/demo ;;
  quick) program=(node "$repo/frontend/demo/demo.mjs" --quick "$exe"); folder=run/demo-quick ;;
esac
if [ "$ui_host" = no ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the page host. Open the address below in a browser on this computer."
  ui_host=yes
fi
if [ "$ui_host" = yes ]; then program+=(--ui-host 127.0.0.1:0 --headless); fi

mkdir -p "$folder"
cd "$folder"
exec "${program[@]}"
