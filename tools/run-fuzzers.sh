#!/usr/bin/env bash
# Builds the libFuzzer targets (every executable named fuzz_*) with clang and runs each for the
# given number of seconds (default 20), starting from its seed corpus when it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKALORA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzzers

status=0
while IFS= read -r fuzzer; do
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=$(find . -path ./build\* -prune -o -type d -path "*/fuzz/seeds/$name" -print | head -n 1)
  echo "-- $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 \
      "$corpus" ${seeds:+"$seeds"} 2>"build-fuzz/$name.log"; then
    tail -n 40 "build-fuzz/$name.log"
    status=1
  fi
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "build-fuzz/$name.log" | tail -n 2 || true
done < <(find build-fuzz -type f -executable -name 'fuzz_*' | sort)
exit $status
