#!/usr/bin/env bash
# Builds the request fuzzer with clang's libFuzzer and the sanitizers, and
# runs it on the checked-in seed corpus for a bounded time.
#
#   tests/server/fuzz/run.sh [seconds] [extra libFuzzer flags...]
#
# The fuzzer is the CMake target request_fuzzer of a clang tree of its own,
# build/fuzz (the fuzz preset of CMakePresets.json), built FUZZ_JOBS at a
# time (all cores by default); ninja rebuilds only what changed. CC_FUZZ and
# CXX_FUZZ name other clang compilers.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds=${1:-60}
shift || true

out=build/fuzz
cmake --preset fuzz ${CC_FUZZ:+-DCMAKE_C_COMPILER="$CC_FUZZ"} ${CXX_FUZZ:+-DCMAKE_CXX_COMPILER="$CXX_FUZZ"} >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}"

# New inputs go to build/fuzz/corpus; the checked-in seeds stay as they are.
mkdir -p "$out/corpus"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/tests/server/fuzz/request_fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$@" "$out/corpus" tests/server/fuzz/corpus
