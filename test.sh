#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the threading tests under ThreadSanitizer,
# then each fuzz target briefly on its seed corpus. Tests labelled "long" run through
# scripts/long-tests.sh instead.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt)
jobs=$(nproc)

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
}

configure build
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs" -LE long

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure build-asan -DSANITIZE=address,undefined -DBUILD_BENCHMARKS=OFF
ninja -C build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE "not_under_sanitizers|long"

export TSAN_OPTIONS=halt_on_error=1
configure build-tsan -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF
ninja -C build-tsan threading_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
