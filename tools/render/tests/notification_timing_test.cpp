// The graph paths render the same bytes however late the notification thread delivers: the
// harness's own settings and what the objects write of themselves in Initialize and
// LockForProcess reach the objects before the first buffer, never in the middle of the stream,
// where the objects would apply them again.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "tools/render/render.h"

namespace {

enum class ePath { kSysFx, kApo, kDigital, kCapture };

struct tCase {
  const char* name;
  ePath path;
  uint16_t nChannels;
  uint16_t nSounding;  // the channels after these are silent
  std::vector<std::pair<const char*, DWORD>> settings;
};

void PrintTo(const tCase& c, std::ostream* os) { *os << c.name; }

// Settings whose late application shows in the output where it can: the pitch shifter restarts,
// the global object's high-pass filter is set anew. The headphone object (once its first switch is
// over) and the digital-output objects take the same values again without a trace; their cases
// hold those paths to the same bytes all the same; and on every path no change may reach the
// objects while buffers run.
const tCase kCases[] = {
    {"sysfx", ePath::kSysFx, 2, 2,
     {{"PKEY_SysFx_PitchShift", 0x80000003}, {"PKEY_Eq_Bands0to2", 0x80141A14}, {"PKEY_Headphone_Surround", 1}}},
    {"sysfx_highpass", ePath::kSysFx, 2, 2, {{"PKEY_SysFx_GfxValue0", 1}, {"PKEY_SysFx_GfxValue1", 200}}},
    {"apo", ePath::kApo, 2, 2,
     {{"PKEY_Headphone_Surround", 1}, {"PKEY_Headphone_Upmix", 1}, {"PKEY_Headphone_BassEnhance", 0x0401}}},
    // Stereo content in 5.1: the matrix decoder fills the other channels.
    {"digital", ePath::kDigital, 6, 2, {{"PKEY_MatrixDecoder_Config", 0x80600730}}},
    {"capture", ePath::kCapture, 2, 2, {{"PKEY_SysFx_RecFrameScale", 0x80000001}, {"PKEY_Eq_Bands0to2", 0x80141A14}}},
};

// How long the notification thread is held back before each delivery, as a busy machine holds it.
const unsigned kDelaysMs[] = {0, 20, 50, 100};

// Past the harness's first hand-over of buffers to the real-time thread (500 buffers of 10 ms) at
// 48000 Hz: a tone of its own per sounding channel with a little noise.
tRenderStream Input(const tCase& c) {
  tWavAudio audio;
  audio.nSampleRate = 48000;
  audio.nChannels = c.nChannels;
  audio.nBitsPerSample = 32;
  audio.bFloat = true;
  const size_t frames = 240000;
  uint32_t seed = 1;
  for (size_t n = 0; n < frames; ++n) {
    for (uint16_t ch = 0; ch < c.nChannels; ++ch) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.02f;
      const float tone = 0.3f * std::sin(2.0f * 3.14159265f * (110.0f + 97.0f * ch) * static_cast<float>(n) / 48000.0f);
      audio.samples.push_back(ch < c.nSounding ? tone + noise : 0.0f);
    }
  }
  return MakeRenderStream(audio, 4800);
}

// Between hand-overs the notification thread catches up, as it does on a busy machine while a long
// stream plays: a change it still holds is heard in the middle of the stream, not after its end.
void CatchUp(double) { SimWaitForNotifications(); }

std::vector<uint8_t> Render(const tCase& c, const tRenderStream& input) {
  tSettings settings;
  for (const auto& [name, value] : c.settings) {
    const tEffectKeyInfo* info = FindEffectKeyByName(name);
    EXPECT_NE(info, nullptr) << name;
    if (info != nullptr) settings.emplace_back(info, value);
  }
  tRenderStream output;
  std::string error;
  bool ok = false;
  switch (c.path) {
    case ePath::kSysFx: ok = RenderThroughSysFx(input, settings, 2, 48000, &output, &error, CatchUp); break;
    case ePath::kApo: ok = RenderThroughApo(input, settings, &output, &error, CatchUp); break;
    case ePath::kDigital: ok = RenderThroughDigitalOutput(input, settings, eDigitalCodec::kAc3, &output, &error, CatchUp); break;
    case ePath::kCapture: ok = RenderThroughCapture(input, settings, false, &output, &error, CatchUp); break;
  }
  EXPECT_TRUE(ok) << error;
  // Whatever the objects would make of it, no change reaches them while buffers run.
  EXPECT_EQ(SimTakeChangesDeliveredWhileStreaming(), 0u);
  return output.bytes;
}

class NotificationTimingTest : public testing::TestWithParam<tCase> {
 protected:
  void TearDown() override {
    SimDelayNotifications(0);
    SimWaitForNotifications();
  }
};

TEST_P(NotificationTimingTest, SameBytesAtEveryDelay) {
  const tCase& c = GetParam();
  const tRenderStream input = Input(c);
  SimTakeChangesDeliveredWhileStreaming();
  std::vector<uint8_t> first;
  for (unsigned delay : kDelaysMs) {
    SCOPED_TRACE("notifications held back " + std::to_string(delay) + " ms");
    SimDelayNotifications(delay);
    const std::vector<uint8_t> bytes = Render(c, input);
    ASSERT_FALSE(bytes.empty());
    if (first.empty()) {
      first = bytes;
      continue;
    }
    ASSERT_EQ(bytes.size(), first.size());
    // The first differing byte says where in the stream a change was applied again.
    size_t at = 0;
    while (at < bytes.size() && bytes[at] == first[at]) ++at;
    EXPECT_EQ(at, bytes.size()) << "first differs at byte " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, NotificationTimingTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<tCase>& info) { return std::string(info.param.name); });

}  // namespace
