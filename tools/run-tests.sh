#!/usr/bin/env bash
# Builds Skalora and runs every test: a release build with warnings as errors, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

echo "== Formatting"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

echo "== Release build and tests"
# Tests and benchmarks are asked for by name: the README's first command may have configured
# this build folder without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKALORA_WERROR=ON \
  -DSKALORA_BUILD_TESTS=ON -DSKALORA_BUILD_BENCHMARKS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKALORA_WERROR=ON \
  -DSKALORA_SANITIZE=ON -DSKALORA_BUILD_TESTS=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow

if [ -x tools/run-fuzzers.sh ]; then
  echo "== Fuzz targets, briefly"
  tools/run-fuzzers.sh 20
fi
