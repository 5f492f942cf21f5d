#!/usr/bin/env bash
# Runs the tests that are long by nature (CTest label "long"), one at a time, in the plain build:
# the forward transforms of orders 23 to 27 at every processor level against FFTW, four to six
# minutes (order 27 alone two to three, with 5.4 GB of memory), ten minutes of programme through
# both encoders, checked by ffmpeg and the independent AC-3 parser, the up-mixer's window designed
# anew against the committed one (about seven minutes), the render harness run once for each of
# its allocations, that one failing (about six minutes of processor time, spread over the cores),
# and the driver's entries likewise, each allocation failed in a process of its own (under a minute).
# With --brief it runs their short counterparts instead (label "long_brief": orders 18 to 20 at two
# levels and order 23 at the top level, a few seconds), as test.sh does.
# scripts/long-tests.sh [--brief]
set -euo pipefail
cd "$(dirname "$0")/.."
label='^long$'
if [ "${1:-}" = --brief ]; then
  label='^long_brief$'
fi
scripts/ensure-packages.sh $(cat scripts/build-packages.txt scripts/test-packages.txt)
cmake -S . -B build -G Ninja -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON >/dev/null
ninja -C build plain_tests
ctest --test-dir build --output-on-failure -V -L "$label"
