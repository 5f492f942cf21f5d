#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for as long as asked (default 60 s), or only the targets named.
# scripts/fuzz.sh [SECONDS] [TARGET...]
# FUZZ_BUILD_DIR (default build-fuzz) keeps a long run apart from the brief one test.sh makes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=${FUZZ_BUILD_DIR:-build-fuzz}
scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt) clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DWARNINGS_AS_ERRORS=ON -DFUZZING=ON \
  -DFUZZ_SECONDS="$seconds" -DSANITIZE=address,undefined -DBUILD_BENCHMARKS=OFF >/dev/null
ninja -C "$dir" fuzz_targets
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ $# -eq 0 ]; then
  ctest --test-dir "$dir" --output-on-failure -V -j "$(nproc)" -L fuzz
else
  ctest --test-dir "$dir" --output-on-failure -V -j "$(nproc)" -L fuzz -R "^($(IFS='|'; echo "$*"))\$"
fi
