#!/usr/bin/env bash
# Builds everything and runs every test once. First the demo's build with none of the tests'
# packages visible (scripts/check-demo-build.sh), which makes the product in build/. The plain build
# then adds the benchmarks and what the tests that run plain need: the Python tests against their
# references, those the sanitizers cannot host and the short counterparts of the long tests (label
# "long_brief"; scripts/long-tests.sh runs the long ones). Every other test runs under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threading tests once more under
# ThreadSanitizer, and each fuzz target briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt)
jobs=$(nproc)

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON "$@" >/dev/null
}
plain_labels='python|not_under_sanitizers|long_brief'

scripts/check-demo-build.sh -DWARNINGS_AS_ERRORS=ON

configure build -DBUILD_BENCHMARKS=ON
ninja -C build plain_tests bench/all
ctest --test-dir build --output-on-failure -j "$jobs" -L "$plain_labels" -LE '^long$'

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure build-asan -DSANITIZE=address,undefined -DBUILD_BENCHMARKS=OFF
ninja -C build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE "$plain_labels|long"

export TSAN_OPTIONS=halt_on_error=1
configure build-tsan -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF
ninja -C build-tsan threading_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
