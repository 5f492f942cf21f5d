#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for as long as asked (default 60 s), or only the targets named.
# scripts/fuzz.sh [SECONDS] [TARGET...]
# FUZZ_RUNS=N ends each target after N inputs; FUZZ_BUILD names the build folder (build-fuzz), so a
# long run can go on beside test.sh's brief one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt) clang libclang-rt-14-dev
build=${FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DWARNINGS_AS_ERRORS=ON -DFUZZING=ON \
  -DFUZZ_SECONDS="$seconds" -DSANITIZE=address,undefined -DBUILD_BENCHMARKS=OFF >/dev/null
ninja -C "$build" fuzz_targets
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ $# -eq 0 ]; then
  ctest --test-dir "$build" --output-on-failure -V -j "$(nproc)" -L fuzz
else
  ctest --test-dir "$build" --output-on-failure -V -j "$(nproc)" -L fuzz -R "^($(IFS='|'; echo "$*"))\$"
fi
