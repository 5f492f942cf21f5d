// What real streams carry, through the engine of either build (the file is built once per build):
// NaN, infinities and absurd values in float input, and a stage history gone non-finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/headphone_engine.h"
#include "platform/base/sim.h"

#if defined(ENGINE_BUILD_ORVIX)
#include "platform/kernel/sim.h"
#define NON_FINITE_SUITE DriverBuildNonFinite
#else
#include "platform/audio/sim.h"
#define NON_FINITE_SUITE ProcessingObjectBuildNonFinite
#endif

using namespace ENGINE_NS;

namespace {

constexpr size_t kRate = 48000;
constexpr size_t kBurstFrom = 30000, kBurstTo = 30700;  // frames: across a block boundary
const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();

// Sines and a little noise on every channel, different on each.
std::vector<float> Programme(size_t frames, uint16_t channels) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> v(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      v[i * channels + c] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * (110.0 + 97.0 * c) * i / kRate)) + noise(rng);
    }
  }
  return v;
}

// Allocations so far from the memory the build's engine takes its buffers and filter states from.
uint64_t BuildAllocations() {
#if defined(ENGINE_BUILD_ORVIX)
  return SimPoolCounts(0).nAllocations;
#else
  return SimRtAllocatorCounts().nAllocations;
#endif
}

struct tSetting {
  uint16_t channels;
  int32_t surroundOption;
};

// The stream through a fresh engine with the headphone effect on, surround at the option, bass
// and voice clarity on, stereo up-mixed; pfnPoison, if given, changes the engine between the
// block boundary at poisonFrame and the next block. Interleaved stereo out.
std::vector<float> Render(const std::vector<float>& in, const tSetting& s,
                          void (*pfnPoison)(CHeadphoneEngine&) = nullptr, size_t poisonFrame = 0) {
  auto engine = std::make_unique<CHeadphoneEngine>();
  WAVEFORMATEX format = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, s.channels, 32);
  EXPECT_TRUE(engine->Init(&format));
  engine->SetSurroundOption(s.surroundOption);
  engine->SetBassLevel(true, 4.0f);
  engine->SetVoiceClarityLevel(true, 3.0f);
  engine->SetUpmix(true, 1);
  const size_t frames = in.size() / s.channels;
  std::vector<float> out(frames * 2);
  const size_t split = pfnPoison != nullptr ? poisonFrame : frames;
  engine->blockAccumulator.Push(in.data(), out.data(), static_cast<uint32_t>(split * s.channels * 4));
  if (pfnPoison != nullptr) pfnPoison(*engine);
  const uint64_t allocations = BuildAllocations();
  engine->blockAccumulator.Push(in.data() + split * s.channels, out.data() + 2 * split,
                                static_cast<uint32_t>((frames - split) * s.channels * 4));
  EXPECT_EQ(BuildAllocations(), allocations) << "the blocks allocate";
  return out;
}

bool AllFinite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The last frame at which two outputs differ by more than 0.01 (-40 dB), 0 when none does. (The
// adaptive stages keep differences a little below that for seconds after any loud passage.)
size_t LastDifference(const std::vector<float>& a, const std::vector<float>& b) {
  size_t last = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(std::fabs(a[i] - b[i]) <= 0.01f)) last = i / 2;
  }
  return last;
}

double Energy(const std::vector<float>& v, size_t fromFrame) {
  double e = 0.0;
  for (size_t i = 2 * fromFrame; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

}  // namespace

TEST(NON_FINITE_SUITE, NonFiniteSamplesCountAsSilence) {
  const struct {
    const char* name;
    tSetting setting;
    uint32_t channelMask;
    float value;  // NaN, or the magnitude of infinities of alternating sign
    size_t to;
  } cases[] = {
      {"NaN everywhere, 5.1", {6, 1}, 0x3F, kNaN, kBurstTo},
      {"infinities everywhere, 5.1", {6, 1}, 0x3F, kInf, kBurstTo},
      {"NaN in C only", {6, 0}, 1u << 2, kNaN, kBurstTo},
      {"NaN in LFE only, option 0", {6, 0}, 1u << 3, kNaN, kBurstTo},
      {"NaN in LFE only, option 1", {6, 1}, 1u << 3, kNaN, kBurstTo},
      {"infinity in Ls, quadraphonic", {4, 1}, 1u << 2, kInf, kBurstTo},
      {"one NaN in L, up-mixed stereo", {2, 0}, 1u << 0, kNaN, kBurstFrom + 1},
      {"infinities in both, up-mixed stereo", {2, 1}, 0x3, kInf, kBurstTo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t n = c.setting.channels;
    std::vector<float> in = Programme(kRate, n), silenced = in;
    for (size_t i = kBurstFrom; i < c.to; ++i) {
      for (uint16_t ch = 0; ch < n; ++ch) {
        if ((c.channelMask >> ch & 1) == 0) continue;
        in[i * n + ch] = std::isnan(c.value) ? c.value : ((i + ch) % 2 ? c.value : -c.value);
        silenced[i * n + ch] = 0.0f;
      }
    }
    const std::vector<float> out = Render(in, c.setting);
    EXPECT_TRUE(AllFinite(out));
    // The same output, sample for sample, as with silence in their place.
    EXPECT_EQ(out, Render(silenced, c.setting));
  }
}

TEST(NON_FINITE_SUITE, HugeSamplesDisturbNoLongerThanFullScale) {
  // After any loud burst the limiter releases and the up-mixer's steering settles, by design. A
  // burst of 1e30 may take the limiter's release of the guard's 24 dB longer than one at full
  // scale, not the seconds it needs to come down from 1e30.
  for (const tSetting setting : {tSetting{6, 1}, tSetting{2, 0}}) {
    SCOPED_TRACE(setting.channels);
    const uint16_t n = setting.channels;
    const std::vector<float> clean = Programme(3 * kRate, n);
    const std::vector<float> reference = Render(clean, setting);
    double ms[2];
    for (int k = 0; k < 2; ++k) {
      const float level = k == 0 ? 1.0f : 1e30f;
      std::vector<float> in = clean;
      for (size_t i = kBurstFrom * n; i < kBurstTo * n; ++i) in[i] = i % 2 ? level : -level;
      const std::vector<float> out = Render(in, setting);
      EXPECT_TRUE(AllFinite(out));
      ms[k] = (static_cast<double>(LastDifference(out, reference)) - kBurstTo) * 1000.0 / kRate;
    }
    std::printf("%u channels: within 0.01 of the clean output %.0f ms after a full-scale burst, %.0f ms after 1e30\n",
                n, ms[0], ms[1]);
    RecordProperty("recovery_ms_" + std::to_string(n) + "_channels", std::to_string(ms[1]));
    EXPECT_LT(ms[1], ms[0] + 500.0);
  }
}

TEST(NON_FINITE_SUITE, AHistoryGoneNonFiniteStartsAfresh) {
  const struct {
    const char* name;
    tSetting setting;
    void (*pfnPoison)(CHeadphoneEngine&);
  } cases[] = {
      {"virtualiser overlap", {6, 1}, [](CHeadphoneEngine& e) { e.virtualizer.afEarOverlap[0][kEngineBlockFrames + 7] = kNaN; }},
      {"virtualiser spectrum", {6, 0}, [](CHeadphoneEngine& e) { e.virtualizer.acxSpectrum[2][3].re = kInf; }},
      {"bass delay line", {6, 1}, [](CHeadphoneEngine& e) { e.bass.afDryDelayLeft[3] = kNaN; }},
      {"voice clarity energy", {6, 1}, [](CHeadphoneEngine& e) { e.voice.afEnergy[1] = kNaN; }},
      {"up-mixer analysis", {2, 0}, [](CHeadphoneEngine& e) { std::fill_n(e.upmix.aInput[0].adHistory, kUpmixTaps, kNaN); }},
      {"up-mixer synthesis", {2, 1}, [](CHeadphoneEngine& e) { e.upmix.aOutput[kUpmixLeft].adAccumulator[5] = kNaN; }},
  };
  const size_t poisonFrame = 40 * kEngineBlockFrames;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> in = Programme(kRate, c.setting.channels);
    const std::vector<float> out = Render(in, c.setting, c.pfnPoison, poisonFrame);
    const std::vector<float> clean = Render(in, c.setting);
    ASSERT_TRUE(AllFinite(out));
    // The poisoned history reaches the output a block later and is cleared there; from the block
    // after, the output is sound again, not held at the limiter's -1. (A restarted up-mixer steers
    // afresh, so it is not as loud as the settled one at once.)
    const size_t from = poisonFrame + 2 * kEngineBlockFrames;
    EXPECT_EQ(std::count(out.begin() + 2 * from, out.end(), -1.0f), 0);
    EXPECT_NEAR(Energy(out, from) / Energy(clean, from), 1.0, 0.5);
  }
}
