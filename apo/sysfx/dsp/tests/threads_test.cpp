// Settings changed from a notification thread while the real-time thread processes: the float
// equaliser's staged redesigns and the reverb's parameters (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/dsp/reverb_block.h"
#include "platform/base/sim.h"

using namespace sysfx;

namespace {

// The designer thread keeps calling GraphicEqGainsChanged with gains of (i*7 + b*3) % 41 - 20,
// which always lie in -20..20 dB. For example, i = 1 and b = 2 give 13 - 20 = -7. Each call is
// expected to return 0. Meanwhile, 300 blocks of 480 stereo frames go through GraphicEqProcess,
// and every output sample must stay within [-1, 1].
TEST(SysFxThreads, EqualiserRedesignsWhileProcessing) {
  const int32_t flat[10] = {};
  tGraphicEqState eq;
  ASSERT_TRUE(GraphicEqInit(&eq, flat, 2, 48000.0f));
  // The stop flag is atomic, so the flag itself is no data race under ThreadSanitizer; only the
  // equaliser state is shared.
  std::atomic<bool> stop{false};
  std::thread designer([&] {
    for (int i = 0; !stop.load(); ++i) {
      int32_t gains[10];
      for (int b = 0; b < 10; ++b) gains[b] = (i * 7 + b * 3) % 41 - 20;
      EXPECT_EQ(0, GraphicEqGainsChanged(&eq, gains, 48000.0f));
    }
  });
  std::vector<float> x(2 * 480);
  for (int n = 0; n < 300; ++n) {
    // The sine's phase moves on by n each block, so every block differs. Both interleaved channels
    // take the same formula by index.
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.05f * static_cast<float>(i + n));
    GraphicEqProcess(&eq, x.data(), 480);
    for (float v : x) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
  }
  // The designer is joined before GraphicEqRelease so no redesign can still be touching the state
  // when it is released.
  stop = true;
  designer.join();
  GraphicEqRelease(&eq);
}

// While PushReverb runs 200 buffers in place, the notifier cycles fWet through 0 to 0.9 and
// fRoomSize through 0 to 6/7. The buffer is refilled with the same sine on every pass, and only
// the last output is checked to be finite.
TEST(SysFxThreads, ReverbParametersChangeWhileProcessing) {
  auto state = std::make_unique<sorvik::tReverbState>();
  auto stage = std::make_unique<sorvik::CRoomReverb>();
  tSysFxEnvironment env = DefaultSysFxEnvironment();
  env.bEnable = 1;
  SetReverbEnvironment(state.get(), env, 48000.0f);
  ASSERT_TRUE(AttachReverb(stage.get(), SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32), state.get()));
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    for (int i = 0; !stop.load(); ++i) {
      tSysFxEnvironment e = env;
      e.fWet = static_cast<float>(i % 10) / 10.0f;
      e.fRoomSize = static_cast<float>(i % 7) / 7.0f;
      SetReverbEnvironment(state.get(), e, 48000.0f);
    }
  });
  std::vector<float> x(2 * 441);
  for (int n = 0; n < 200; ++n) {
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    // The length is passed in bytes: 882 floats of 4 bytes each make 3528 bytes, which is 441
    // stereo frames.
    PushReverb(stage.get(), x.data(), x.data(), static_cast<uint32_t>(x.size() * 4));
  }
  stop = true;
  notifier.join();
  for (float v : x) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
