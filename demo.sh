#!/usr/bin/env bash
# Builds everything and renders the built-in 5.1 demo to headphone stereo: demo.wav.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh $(cat scripts/build-packages.txt)
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF >/dev/null
ninja -C build
./build/tools/render/headphone_render \
  --set PKEY_Headphone_Surround=1 --set PKEY_Headphone_Upmix=1 \
  --set PKEY_Headphone_BassEnhance=0x0401 --set PKEY_Headphone_VoiceClarity=0x0201 \
  demo.wav
echo "wrote demo.wav"
