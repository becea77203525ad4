#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: installs
# what is missing and the page libraries, runs the concurrency tests under
# ThreadSanitizer and the LAN request fuzzer, builds with -Wall -Wextra under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs CTest with the
# browser tests beside it. Ends with the time of each stage, and fails when
# the run changed the checkout (anything but build/ and
# frontend/node_modules/).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
jobs="$(nproc)"

# The time of each stage, printed at the end, also when a stage fails: the
# wall time and the processor time of what the stage ran (user and system,
# all cores), which tells a slow stage from a busy machine.
stage_names=()
stage_seconds=()
stage_cpu=()
stage_began=0
stage_cpu_began=0
run_began=$SECONDS
times_file="$(mktemp)"
# Sets cpu_now to the processor seconds of every child the script has waited
# for (in this shell: `times` in a subshell would see only the subshell's).
cpu_now=0
children_cpu() {
  times >"$times_file"
  cpu_now=$(tail -n 1 "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t }')
}
stage() {
  stage_end
  echo "=== $1"
  stage_names+=("$1")
  stage_began=$SECONDS
  children_cpu
  stage_cpu_began=$cpu_now
}
stage_end() {
  if (( ${#stage_names[@]} > ${#stage_seconds[@]} )); then
    stage_seconds+=($((SECONDS - stage_began)))
    children_cpu
    stage_cpu+=($((cpu_now - stage_cpu_began)))
  fi
}
# A stage that ran beside the others: listed, not added to the total.
stage_beside() {
  stage_end
  stage_names+=("$1")
  stage_seconds+=("$2")
  stage_cpu+=("")
}
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
report() {
  local status=$1
  stage_end
  echo
  echo "Stage times (wall, processor):"
  for i in "${!stage_names[@]}"; do
    printf '  %-26s %7s %8s\n' "${stage_names[$i]}" "$(mmss "${stage_seconds[i]}")" \
      "$([ -n "${stage_cpu[i]}" ] && mmss "${stage_cpu[i]}")"
  done
  local total=$((SECONDS - run_began))
  printf '  %-26s %7s%s\n' "total" "$(mmss "$total")" "$( ((status == 0)) || echo "  (failed in ${stage_names[-1]:-set-up})")"
  rm -f "$times_file"
}
# A fuzz run beside the build, and the browser tests beside CTest, end with
# the script.
fuzz_pid=""
browser_pid=""
on_exit() {
  local status=$?
  if [ -n "$fuzz_pid" ]; then kill -- -"$fuzz_pid" 2>/dev/null || true; fi
  if [ -n "$browser_pid" ]; then kill -- -"$browser_pid" 2>/dev/null || true; fi
  report "$status"
}
trap on_exit EXIT

# What the run may write inside the checkout: the build trees and the page
# libraries. Everything else it leaves as it was, ignored files included.
in_git=no
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then in_git=yes; fi
checkout_state() {
  git status --porcelain --ignored=matching --untracked-files=normal |
    grep -v -e '^!! build/$' -e '^!! frontend/node_modules/$' || true
}
if [ "$in_git" = yes ]; then checkout_before="$(checkout_state)"; fi

stage set-up
scripts/setup.sh

# The page libraries from the lock file before any build: the program carries
# them, and its build stops without them.
stage "npm ci"
(cd frontend && npm ci --no-audit --no-fund)

# The serialised order steps (one invoice per table, one instance per KOT,
# one serial per bill) once more under ThreadSanitizer: only the programs of
# the concurrency tests, which are the ones that race. Run first, so that the
# summary of the whole suite below comes last.
#
# Line tables are all that a sanitizer report needs (both builds): fuller
# debug information only makes the objects and the links bigger and slower.
# Both compile each library's and test program's sources in batches (a unity
# build): the sanitizers make every header costly, and a batch reads the
# shared ones once. A build from scratch does not need the one-file steps
# that make a developer's rebuild quick.
ci_build_options=(-DCMAKE_BUILD_TYPE=Debug -DQD_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
                  -DCMAKE_UNITY_BUILD=ON)
stage "TSan build"
tsan=build/test-tsan
cmake -S . -B "$tsan" -G Ninja -DQD_TSAN=ON "${ci_build_options[@]}" >/dev/null
cmake --build "$tsan" --target tsan_tests

stage "TSan tests"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir "$tsan" --output-on-failure --no-tests=error -L tsan -j "$jobs"

# The request fuzzer of the LAN server for a bounded time, from a clang tree
# of its own (build/fuzz, the libraries it links instrumented for coverage),
# beside the ASan build: two compiles and then one core, which would
# otherwise wait idle for the minute of fuzzing. Its output is shown once
# the build is done.
mkdir -p build
fuzz_log=build/fuzz.log
# It writes its own duration (a new shell's SECONDS) when it ends: waited
# for only after the build, its end is not seen before.
fuzz_seconds=build/fuzz.seconds
rm -f "$fuzz_seconds"
setsid bash -c 'FUZZ_JOBS=2 tests/server/fuzz/run.sh 60; status=$?; echo "$SECONDS" >"$1"; exit "$status"' \
  fuzz "$fuzz_seconds" >"$fuzz_log" 2>&1 &
fuzz_pid=$!

# Only what the tests run: the program and the test programs, not the
# benchmarks, whose figures mean nothing under the sanitizers.
stage "ASan build"
build=build/test
cmake -S . -B "$build" -G Ninja -DQD_SANITIZE=ON "${ci_build_options[@]}" >/dev/null
cmake --build "$build"

stage "fuzz, waited for"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
fuzz_pid=""
stage_beside "fuzz, beside" "$(cat "$fuzz_seconds" 2>/dev/null || echo 0)"
if [ "$fuzz_status" -ne 0 ]; then
  cat "$fuzz_log"
  echo "The fuzz run failed (status $fuzz_status)." >&2
  exit 1
fi
tail -n 20 "$fuzz_log"

# CTest and the browser tests side by side: most tests wait (on a deadline,
# a child program, a socket) more than they compute, so CTest alone leaves
# about half the cores idle, and the browser tests fill them. (Twice as
# many tests as cores besides overloads the machine: no faster, and the
# timing tests' margins shrink.) The browser tests' output is shown after
# CTest's summary.
stage ctest
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The pages in a real browser and in the real window: Chromium against the
# page host and the window under Xvfb, with the program built above.
browser_log=build/browser.log
browser_seconds=build/browser.seconds
rm -f "$browser_seconds"
setsid bash -c 'cd frontend && QD_PROGRAM="$2" npm test; status=$?; echo "$SECONDS" >"$1"; exit "$status"' \
  browser "$repo/$browser_seconds" "$repo/$build/backend/shell/qorvel-dide" >"$browser_log" 2>&1 &
browser_pid=$!
ctest_status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || ctest_status=$?

stage "browser tests, waited for"
browser_status=0
wait "$browser_pid" || browser_status=$?
browser_pid=""
stage_beside "browser, beside" "$(cat "$browser_seconds" 2>/dev/null || echo 0)"
cat "$browser_log"
if [ "$ctest_status" -ne 0 ]; then
  echo "CTest failed (status $ctest_status)." >&2
  exit 1
fi
if [ "$browser_status" -ne 0 ]; then
  echo "The browser tests failed (status $browser_status)." >&2
  exit 1
fi

stage "checkout check"
if [ "$in_git" = yes ]; then
  checkout_after="$(checkout_state)"
  if [ "$checkout_after" != "$checkout_before" ]; then
    echo "The build or the tests changed the checkout (git status, ignored files included):" >&2
    diff <(echo "$checkout_before") <(echo "$checkout_after") >&2 || true
    exit 1
  fi
  echo "The checkout is as it was."
else
  echo "Not a git checkout: nothing to compare."
fi
