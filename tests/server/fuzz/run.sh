#!/usr/bin/env bash
# Builds the request fuzzer with clang's libFuzzer and the sanitizers, and
# runs it on the checked-in seed corpus for a bounded time.
#
#   tests/server/fuzz/run.sh [seconds] [extra libFuzzer flags...]
#
# Only the sources the harness needs are compiled (the reader, the
# dispatcher, the registry, the store), FUZZ_JOBS at a time (3 by default),
# into build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds=${1:-60}
shift || true

out=build/fuzz
mkdir -p "$out/obj" "$out/corpus"
cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -gline-tables-only -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I. -DFMT_SHARED -DHAS_STRING_VIEW=1 -DONLY_C_LOCALE=1 -DUSE_OS_TZDB=1)
sources=(
  backend/core/*.cpp
  backend/utils/files.cpp
  backend/database/db.cpp backend/database/current_store.cpp backend/database/schema.cpp
  backend/database/models/captain_sessions.cpp backend/database/models/ws_msg_dedupe.cpp
  backend/server/protocol.cpp backend/server/dispatcher.cpp backend/server/registry.cpp
  backend/server/broadcasts.cpp backend/server/follow_up_pushes.cpp backend/server/request_store.cpp
  backend/server/page_events.cpp
  backend/server/work_pool.cpp
  tests/server/fuzz/request_fuzzer.cpp
)
objects=()
pids=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "$src" | tr / _).o"
  objects+=("$obj")
  if [[ ! -f "$obj" || "$src" -nt "$obj" ]]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
    if (( ${#pids[@]} >= ${FUZZ_JOBS:-3} )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -o "$out/request_fuzzer" -lsqlite3 -lfmt -ldate-tz -lpthread

# New inputs go to build/fuzz/corpus; the checked-in seeds stay as they are.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/request_fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$@" "$out/corpus" tests/server/fuzz/corpus
