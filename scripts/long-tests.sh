#!/usr/bin/env bash
# Builds everything and runs the tests that are long by nature (label "long"), which test.sh leaves out.
# scripts/long-tests.sh [CTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt)
cmake -S . -B build -G Ninja -DWARNINGS_AS_ERRORS=ON >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$(nproc)" -L long "$@"
