#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: installs
# what is missing and the page libraries, runs the concurrency tests under
# ThreadSanitizer and the LAN request fuzzer, builds under AddressSanitizer
# and UndefinedBehaviorSanitizer, builds the release program and smoke-tests
# it, and runs CTest with the browser tests beside it. Every tree is
# configured and built through its preset (CMakePresets.json), where a
# compiler warning fails the build. Ends with the time of each stage, and
# fails when the run changed the checkout (anything but build/ and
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
# A job beside the stages (the fuzz run and the release build beside the
# ASan build, the browser tests beside CTest), in a process group of its
# own that ends with the script: `beside NAME COMMAND` runs the bash
# COMMAND with its output in build/NAME.log; it writes its own duration (a
# new shell's SECONDS) to build/NAME.seconds when it ends, since waited for
# only later, its end is not seen before. `wait_beside NAME` waits for it in
# a stage of its own, lists its wall time, and sets beside_status. The
# duration's file is named by its full path: COMMAND may change directory.
declare -A beside_pids=()
beside() {
  mkdir -p build
  rm -f "build/$1.seconds"
  setsid bash -c 'eval "$2"; status=$?; echo "$SECONDS" >"$1"; exit "$status"' \
    "$1" "$repo/build/$1.seconds" "$2" >"build/$1.log" 2>&1 &
  beside_pids[$1]=$!
}
beside_status=0
wait_beside() {
  stage "$1, waited for"
  beside_status=0
  wait "${beside_pids[$1]}" || beside_status=$?
  unset "beside_pids[$1]"
  stage_beside "$1, beside" "$(cat "build/$1.seconds" 2>/dev/null || echo 0)"
}
on_exit() {
  local status=$?
  for pid in "${beside_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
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
# the concurrency tests, which are the ones that race (the tsan presets
# build and run only those). Run first, so that the summary of the whole
# suite below comes last.
#
# Line tables are all that a sanitizer report needs (both builds): fuller
# debug information only makes the objects and the links bigger and slower.
# Both compile each library's and test program's sources in batches (a unity
# build): the sanitizers make every header costly, and a batch reads the
# shared ones once. A build from scratch does not need the one-file steps
# that make a developer's rebuild quick.
stage "TSan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan

stage "TSan tests"
ctest --preset tsan -j "$jobs"

# Beside the ASan build, which keeps every core busy but for its last links:
# the request fuzzer of the LAN server for a bounded time, from a clang tree
# of its own (build/fuzz, the libraries it links instrumented for coverage:
# two compiles and then one core, which would otherwise wait idle for the
# minute of fuzzing), and the release program as scripts/run.sh builds it,
# failing on a warning (build/ci-release, two compiles). Their output is
# shown once the build is done.
beside fuzz "FUZZ_JOBS=2 tests/server/fuzz/run.sh 60"
beside release "cmake --preset ci-release >/dev/null && cmake --build --preset ci-release -j 2"

# Only what the tests run: the program and the test programs, not the
# benchmarks, whose figures mean nothing under the sanitizers.
stage "ASan build"
cmake --preset asan >/dev/null
cmake --build --preset asan

wait_beside fuzz
if [ "$beside_status" -ne 0 ]; then
  cat build/fuzz.log
  echo "The fuzz run failed (status $beside_status)." >&2
  exit 1
fi
tail -n 20 build/fuzz.log

wait_beside release
if [ "$beside_status" -ne 0 ]; then
  cat build/release.log
  echo "The release build failed (status $beside_status)." >&2
  exit 1
fi
tail -n 1 build/release.log

# The release program's main path (the page host, a login, a KOT, a bill,
# SIGTERM and exit 0): an optimised build shows faults a debug build hides.
# The test is the ASan tree's; the preset hands it the release program.
stage "release smoke test"
ctest --preset smoke

# CTest and the browser tests side by side: most tests wait (on a deadline,
# a child program, a socket) more than they compute, so CTest alone leaves
# about half the cores idle, and the browser tests fill them, with half as
# many test files at once as there are cores (each file runs the program
# and a browser). Twice as many tests as cores overloads the machine: no
# faster, and the timing tests' margins shrink (on 8 cores, with a test
# file per core beside CTest: 7:40 and flaky, against 6:30 at half). The
# browser tests' output is shown after CTest's summary.
stage ctest
# The pages in a real browser and in the real window: Chromium against the
# page host and the window under Xvfb, with the program built above, under
# the sanitizer options that the asan test preset gives CTest.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
beside browser "cd frontend && QD_BROWSER_FILES=$(( jobs > 1 ? jobs / 2 : 1 )) QD_PROGRAM=$(printf %q "$repo/build/asan/backend/shell/qorvel-dide") npm test"
ctest_status=0
ctest --preset asan -j "$jobs" || ctest_status=$?

wait_beside browser
cat build/browser.log
if [ "$ctest_status" -ne 0 ]; then
  echo "CTest failed (status $ctest_status)." >&2
  exit 1
fi
if [ "$beside_status" -ne 0 ]; then
  echo "The browser tests failed (status $beside_status)." >&2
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
