// The up-mixer inside the headphone engine: the extra latency of the up-mix path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/headphone_engine.h"
#include "engine/tests/upmix_runner.h"
#include "platform/base/sim.h"

namespace {

using namespace orvix;

constexpr int kFrames = 40 * 512;

WAVEFORMATEX FloatStereo() {
  return SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
}

// Stereo noise, quiet enough that the limiter leaves it alone, rendered in requests of 441 frames.
std::vector<float> Render(bool bUpmix, const std::vector<float>& input) {
  auto engine = std::make_unique<CHeadphoneEngine>();
  const WAVEFORMATEX format = FloatStereo();
  EXPECT_TRUE(engine->Init(&format));
  engine->SetUpmix(bUpmix, 0);
  std::vector<float> data = input;
  for (size_t frame = 0; frame < data.size() / 2; frame += 441) {
    const size_t n = std::min<size_t>(441, data.size() / 2 - frame);
    engine->blockAccumulator.Push(&data[2 * frame], &data[2 * frame], static_cast<uint32_t>(n * 8));
  }
  EXPECT_EQ(engine->Path(), bUpmix ? 2 : 1);
  return data;
}

std::vector<float> StereoNoise() {
  const std::vector<float> left = upmix_test::Noise(kFrames, 21), right = upmix_test::Noise(kFrames, 22);
  std::vector<float> stereo(2 * kFrames);
  for (int n = 0; n < kFrames; ++n) {
    stereo[2 * n] = 0.1f * left[n];
    stereo[2 * n + 1] = 0.1f * right[n];
  }
  return stereo;
}

// The lag at which the left ear of the up-mix path best matches the left ear of the multichannel
// path (the same stereo input, not up-mixed).
TEST(UpmixInEngine, UpmixPathLagsTheMultichannelPathBy480Frames) {
  const std::vector<float> input = StereoNoise();
  const std::vector<float> upmixed = Render(true, input), direct = Render(false, input);
  int bestLag = -1;
  double best = 0.0;
  for (int lag = 0; lag <= 1024; ++lag) {
    double sum = 0.0;
    for (int n = 4096 + lag; n < kFrames; ++n) sum += static_cast<double>(upmixed[2 * n]) * direct[2 * (n - lag)];
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      bestLag = lag;
    }
  }
  EXPECT_EQ(bestLag, 480);
}

}  // namespace
