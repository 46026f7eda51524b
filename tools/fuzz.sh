#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time.
#
#   tools/fuzz.sh [seconds per harness, default 60] [harness ...]
#
# Harnesses: region_file stream_lines signature_file tree_file console (all by
# default). Environment: BUILD_FUZZ (the build directory, default build-fuzz),
# JOBS (build parallelism).
#
# Each harness fuzzes a working corpus in $BUILD_FUZZ/fuzz-corpus/<harness>,
# seeded from fuzz/corpus/<harness>. An input that crashes, hangs (over 10
# seconds), leaks or runs out of memory is copied to fuzz/regressions/<harness>/,
# where the replay test of `make test` picks it up once it is committed; the
# script then ends with status 1. The executions of each run are summed up at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(region_file stream_lines signature_file tree_file console real_data options signature_meta)
build=${BUILD_FUZZ:-build-fuzz}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTSKETCH_SANITIZE=ON -DSTSKETCH_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=()
for h in "${harnesses[@]}"; do
  corpus="$build/fuzz-corpus/$h"
  artifacts="$build/fuzz-artifacts/$h"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$h.log"
  echo "== fuzz_$h for ${seconds}s"
  status=0
  "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$h" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$h: ${runs:-?} executions, exit status $status, corpus $(ls "$corpus" | wc -l) inputs")
  if [ "$status" -ne 0 ]; then
    failed=1
    mkdir -p "fuzz/regressions/$h"
    for found in "$artifacts"/*; do
      [ -f "$found" ] || continue
      cp "$found" "fuzz/regressions/$h/"
      echo "   saved $(basename "$found") to fuzz/regressions/$h/"
    done
    grep -m 5 -E "ERROR|runtime error|fuzz_$h: |SUMMARY" "$log" || true
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"
