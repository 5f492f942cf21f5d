#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/headphone_engine.h"
#include "platform/base/sim.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

WAVEFORMATEX SixChannelFloat() {
  return SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 6, 32);
}

std::vector<float> Render(CHeadphoneEngine& engine, std::vector<float> data) {
  engine.blockAccumulator.Push(data.data(), data.data(), static_cast<uint32_t>(data.size() * sizeof(float)));
  data.resize(data.size() / 3);
  return data;
}

// Engines set up at the same moment (the first use of the shared filter spectra and FFT tables
// among them) while another engine is set up again and again: every engine renders the same output,
// and the shared tables are written once only (ThreadSanitizer checks).
TEST(VirtualizerThreads, EnginesSettingUpTogetherShareTablesBuiltOnce) {
  constexpr int kEngines = 4;
  const WAVEFORMATEX format = SixChannelFloat();
  std::vector<float> input(12 * N * 6);
  uint32_t state = 99;
  for (float& v : input) {
    state = state * 1664525u + 1013904223u;
    v = 0.2f * (static_cast<int32_t>(state) / 2147483648.0f);
  }
  std::vector<std::vector<float>> outputs(kEngines);
  std::atomic<int> arrived{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kEngines; ++t) {
    threads.emplace_back([&, t] {
      auto engine = std::make_unique<CHeadphoneEngine>();
      arrived.fetch_add(1);
      while (arrived.load() < kEngines + 1) {
      }
      if (!engine->Init(&format)) return;
      engine->SetUpmix(false, 0);
      outputs[t] = Render(*engine, input);
    });
  }
  threads.emplace_back([&] {
    auto engine = std::make_unique<CHeadphoneEngine>();
    arrived.fetch_add(1);
    while (arrived.load() < kEngines + 1) {
    }
    while (!done.load()) ASSERT_TRUE(engine->Init(&format));
  });
  for (int t = 0; t < kEngines; ++t) threads[t].join();
  done.store(true);
  threads.back().join();

  auto reference = std::make_unique<CHeadphoneEngine>();
  ASSERT_TRUE(reference->Init(&format));
  reference->SetUpmix(false, 0);
  const std::vector<float> expected = Render(*reference, input);
  float peak = 0;
  for (float v : expected) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.01f);
  for (int t = 0; t < kEngines; ++t) EXPECT_EQ(outputs[t], expected) << "engine " << t;
}

}  // namespace
