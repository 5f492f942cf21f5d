// Runs the up-mixer over whole signals for the tests: a zeroed state, 512-frame blocks cut into
// slices, every output collected.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/upmix.h"

namespace upmix_test {

using namespace orvix;

// Left and right input sample of frame n.
using tStereoSource = std::function<std::array<float, 2>(int n)>;

class CUpmixRunner {
 public:
  explicit CUpmixRunner(const tUpmixParams& params) : state(std::make_unique<tUpmixState>()) {
    UpmixSetup(state.get(), &params);
  }

  // Processes nBlocks blocks of 512 frames; outputs[o] receives every frame of output o (outputs
  // the channel count leaves unused keep the value NaN, so writes to them show).
  void Run(const tStereoSource& source, int nBlocks) {
    float block[2 * kUpmixBlockFrames];
    float out[kUpmixOutputCount][kUpmixBlockFrames];
    tUpmixOutputs pointers;
    for (int o = 0; o < kUpmixOutputCount; ++o) pointers.apOut[o] = out[o];
    for (int b = 0; b < nBlocks; ++b) {
      for (int i = 0; i < kUpmixBlockFrames; ++i) {
        auto lr = source(nFrames + i);
        block[i] = lr[0];
        block[kUpmixBlockFrames + i] = lr[1];
      }
      for (auto& o : out) std::fill(std::begin(o), std::end(o), NAN);
      for (int offset = 0; offset < kUpmixBlockFrames; offset += kUpmixSlice) {
        UpmixProcess(state.get(), block, &pointers, offset);
      }
      for (int o = 0; o < kUpmixOutputCount; ++o) outputs[o].insert(outputs[o].end(), out[o], out[o] + kUpmixBlockFrames);
      nFrames += kUpmixBlockFrames;
    }
  }

  std::unique_ptr<tUpmixState> state;
  std::array<std::vector<float>, kUpmixOutputCount> outputs;
  int nFrames = 0;
};

// White noise in -1..1, the same sequence on every run.
inline std::vector<float> Noise(int nFrames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> noise(nFrames);
  for (float& x : noise) x = uniform(generator);
  return noise;
}

// Level of an output against a reference signal over frames [from, to), in dB.
inline double LevelDb(const std::vector<float>& signal, const std::vector<float>& reference, int from, int to) {
  double s = 0.0, r = 0.0;
  for (int n = from; n < to; ++n) {
    s += static_cast<double>(signal[n]) * signal[n];
    r += static_cast<double>(reference[n]) * reference[n];
  }
  return 10.0 * std::log10((s + 1e-300) / r);
}

}  // namespace upmix_test
