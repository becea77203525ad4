#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: installs
# what is missing, runs the concurrency tests under ThreadSanitizer, builds
# with -Wall -Wextra under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The serialised order steps (one invoice per table, one instance per KOT,
# one serial per bill) once more under ThreadSanitizer: only the concurrency
# tests, which are the ones that race. Run first, so that the summary of the
# whole suite below comes last.
tsan=build/test-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQD_TSAN=ON -DQD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$tsan" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir "$tsan" --output-on-failure --no-tests=error -L tsan

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQD_SANITIZE=ON >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The pages in a real browser and in the real window: the page libraries from
# the lock file, the program built again so that it carries them, then
# Chromium against the page host and the window under Xvfb.
(cd frontend && npm ci --no-audit --no-fund)
cmake --build "$build" --target qorvel-dide
(cd frontend && QD_PROGRAM="$PWD/../$build/backend/shell/qorvel-dide" npm test)
