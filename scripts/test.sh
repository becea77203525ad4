#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: installs
# what is missing and the page libraries, builds the program under
# AddressSanitizer and UndefinedBehaviorSanitizer and starts the browser
# tests on it, runs the concurrency tests under ThreadSanitizer, builds the
# test programs under AddressSanitizer and runs them with CTest (the timing
# suites last, alone), and, at the lowest priority beside all that, builds
# the LAN request fuzzer and the release program, then runs the one and
# smoke-tests the other. Every tree is configured and built through its
# preset (CMakePresets.json), where a compiler warning fails the build. Ends
# with the time of each stage, and fails when a stage failed or the run
# changed the checkout (anything but build/ and frontend/node_modules/).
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
# A job beside the stages (the browser tests beside the ASan build and
# CTest, the fuzz tree and the release build beside those), in a process
# group of its own that ends with the script: `beside NAME COMMAND` runs the
# bash COMMAND with its output in build/NAME.log; it writes its own duration
# (a new shell's SECONDS) to build/NAME.seconds when it ends, since waited
# for only later, its end is not seen before. `beside_low` runs it at the
# lowest priority, taking only the processor time the stages leave idle: its
# own session is a scheduling group of its own, whose weight `nice` alone
# would not lower. `wait_beside NAME` waits for it in a stage of its own,
# lists its wall time, and sets beside_status; a job still running at the
# lowest priority then gets the run's own back, since the run now waits for
# it (beside other load on the machine it would barely move otherwise).
# The duration's file is named by its full path: COMMAND may change
# directory.
declare -A beside_pids=()
declare -A beside_lowered=()
own_nice="$(nice)"
own_group_nice="$(awk '{ print $3 }' /proc/self/autogroup 2>/dev/null || echo 0)"
beside() {
  mkdir -p build
  rm -f "build/$1.seconds"
  setsid bash -c 'eval "$2"; status=$?; echo "$SECONDS" >"$1"; exit "$status"' \
    "$1" "$repo/build/$1.seconds" "$2" >"build/$1.log" 2>&1 &
  beside_pids[$1]=$!
}
beside_low() {
  beside "$1" "{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true; renice -n 19 -p \$\$ >/dev/null; $2"
  beside_lowered[$1]=yes
}
# Raising a priority takes CAP_SYS_NICE: without it the job goes on at the
# lowest, and says so.
raise_beside() {
  local pid=${beside_pids[$1]}
  kill -0 "$pid" 2>/dev/null || return 0
  { echo "$own_group_nice" >"/proc/$pid/autogroup"; } 2>/dev/null || true
  renice -n "$own_nice" -g "$pid" >/dev/null 2>&1 ||
    echo "($1 goes on at the lowest priority: this user may not raise it)"
}
beside_status=0
wait_beside() {
  stage "$1, waited for"
  beside_status=0
  if [ -n "${beside_lowered[$1]:-}" ]; then raise_beside "$1"; fi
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

# The environment a test preset of CMakePresets.json gives its tests, as
# NAME=VALUE lines: for the tests that CTest does not run, so that the
# options are written once.
preset_environment() {
  node -e '
    const presets = require(process.argv[1]).testPresets;
    const env = {};
    const add = (name) => {
      const p = presets.find((x) => x.name === name);
      if (!p) throw new Error("no test preset " + name);
      [].concat(p.inherits || []).forEach(add);
      Object.assign(env, p.environment || {});
    };
    add(process.argv[2]);
    for (const [k, v] of Object.entries(env)) {
      if (v.includes("$")) throw new Error(`${k}: a preset macro is not expanded here`);
      console.log(`${k}=${v}`);
    }
  ' "$repo/CMakePresets.json" "$1"
}

# The suites of a tree through its test preset, in two stages: every suite
# but the timing ones, as many at once as cores; then the suites labelled
# `timing` (they bound how long something took, scaled by QD_TEST_SLACK of
# tests/support/wait.h) one at a time, with no other suite beside them.
# Fails once both have run when either failed.
#   ctest_suites PRESET STAGE [more ctest options]
ctest_suites() {
  local preset=$1 name=$2 status=0
  shift 2
  stage "$name"
  ctest --preset "$preset" -j "$jobs" -LE timing "$@" || status=$?
  stage "$name, timing"
  ctest --preset "$preset" -L timing --no-tests=ignore "$@" || status=$?
  return "$status"
}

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

# Off the critical path from here on, at the lowest priority (beside_low):
# the request fuzzer's clang tree (build/fuzz, the libraries it links
# instrumented for coverage) and the release program as scripts/run.sh
# builds it, failing on a warning (build/ci-release). They take the cores
# the stages below leave idle (the browser tests and many CTest tests wait
# more than they compute); what is left of them once CTest is done goes on
# at the run's own priority (wait_beside), and the fuzz run and the release
# program's smoke test follow.
beside_low fuzz-build "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j 2"
beside_low release "cmake --preset ci-release >/dev/null && cmake --build --preset ci-release -j 2"

# Line tables are all that a sanitizer report needs (the ASan and TSan
# trees): fuller debug information only makes the objects and the links
# bigger and slower. Both compile each library's and test program's sources
# in batches (a unity build): the sanitizers make every header costly, and a
# batch reads the shared ones once. A build from scratch does not need the
# one-file steps that make a developer's rebuild quick.
#
# The ASan program first: the browser tests, the longest stage, run it, and
# start as soon as it links, beside everything that follows. They load the
# pages in a real browser (Chromium against the page host, and the real
# window under Xvfb), half as many test files at once as there are cores
# (each file runs the program and a browser; more overloads the machine for
# no gain), and at least two: a file mostly waits on the program and the
# browser, and on two cores one file at a time leaves one idle once CTest is
# done. Their output is shown at the end.
stage "ASan program"
cmake --preset asan >/dev/null
cmake --build --preset asan --target qorvel-dide
# The program runs under the sanitizer options that the asan test preset
# gives CTest (CMakePresets.json holds them, once).
settings="$(preset_environment asan)"
browser_env=""
while IFS= read -r setting; do browser_env+="export $(printf %q "$setting"); "; done <<<"$settings"
beside browser "${browser_env}cd frontend && QD_BROWSER_FILES=$(( jobs / 2 > 2 ? jobs / 2 : 2 )) QD_PROGRAM=$(printf %q "$repo/build/asan/backend/shell/qorvel-dide") npm test"

# The serialised order steps (one invoice per table, one instance per KOT,
# one serial per bill) once more under ThreadSanitizer: only the programs of
# the concurrency tests, which are the ones that race (the tsan presets
# build and run only those).
stage "TSan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan

# (The label keeps the preset's own filter, which the timing stage's -L
# would replace.)
ctest_suites tsan "TSan tests" -L tsan

# The rest of the ASan tree: the test programs (not the benchmarks, whose
# figures mean nothing under the sanitizers).
stage "ASan build"
cmake --build --preset asan

# Every test program's suites, as many at once as cores, then the timing
# suites alone (ctest_suites).
ctest_status=0
ctest_suites asan ctest || ctest_status=$?

# The request fuzzer of the LAN server for a bounded time, once its tree is
# built; at the normal priority, since each input has a time limit of its own.
wait_beside fuzz-build
if [ "$beside_status" -ne 0 ]; then
  cat build/fuzz-build.log
  echo "The fuzz tree's build failed (status $beside_status)." >&2
  exit 1
fi
beside fuzz "FUZZ_JOBS=2 tests/server/fuzz/run.sh 60"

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
smoke_status=0
ctest --preset smoke || smoke_status=$?

wait_beside fuzz
fuzz_status=$beside_status
if [ "$fuzz_status" -ne 0 ]; then cat build/fuzz.log; else tail -n 20 build/fuzz.log; fi

wait_beside browser
cat build/browser.log
if [ "$ctest_status" -ne 0 ]; then
  echo "CTest failed (status $ctest_status)." >&2
  exit 1
fi
if [ "$smoke_status" -ne 0 ]; then
  echo "The release program's smoke test failed (status $smoke_status)." >&2
  exit 1
fi
if [ "$fuzz_status" -ne 0 ]; then
  echo "The fuzz run failed (status $fuzz_status)." >&2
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
