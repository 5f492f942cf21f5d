#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/headphone_engine.h"
#include "platform/base/sim.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

WAVEFORMATEX Format(uint16_t tag, uint16_t channels, uint16_t bits) {
  return SimWaveFormat(tag, channels, bits);
}

WAVEFORMATEXTENSIBLE Extensible(uint16_t channels, uint16_t bits, const GUID& subFormat) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format = Format(WAVE_FORMAT_EXTENSIBLE, channels, bits);
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = bits;
  x.dwChannelMask = channels == 6 ? 0x3F : 0x3;
  x.SubFormat = subFormat;
  return x;
}

// Pushes 16-bit frames through the engine's accumulator in place; returns the stereo output.
std::vector<int16_t> PushFrames(CHeadphoneEngine& engine, std::vector<int16_t> in, uint16_t channels) {
  engine.blockAccumulator.Push(in.data(), in.data(), static_cast<uint32_t>(in.size() * 2));
  size_t frames = in.size() / channels;
  return std::vector<int16_t>(in.begin(), in.begin() + frames * 2);
}

std::vector<int16_t> SineFrames(size_t frames, uint16_t channels, double amplitude, double hz, uint32_t channelMask) {
  std::vector<int16_t> s(frames * channels, 0);
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      if (channelMask & (1u << c)) s[i * channels + c] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * i / 48000.0));
    }
  }
  return s;
}

TEST(HeadphoneEngine, InitRefusesFormatsItCannotServe) {
  auto engine = std::make_unique<CHeadphoneEngine>();
  struct Case {
    WAVEFORMATEX format;
    bool accepted;
  } cases[] = {
      {Format(WAVE_FORMAT_PCM, 2, 16), true},        {Format(WAVE_FORMAT_PCM, 6, 16), true},
      {Format(WAVE_FORMAT_PCM, 4, 32), true},        {Format(WAVE_FORMAT_IEEE_FLOAT, 6, 32), true},
      {Format(WAVE_FORMAT_PCM, 1, 16), false},       {Format(WAVE_FORMAT_PCM, 0, 16), false},
      {Format(WAVE_FORMAT_PCM, 2, 8), false},        {Format(WAVE_FORMAT_PCM, 2, 4), false},
      {Format(WAVE_FORMAT_PCM, 2, 24), false},       {Format(WAVE_FORMAT_IEEE_FLOAT, 2, 64), false},
      {Format(0x0055, 2, 16), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine->Init(&c.format), c.accepted) << c.format.wFormatTag << "/" << c.format.nChannels << "/"
                                                    << c.format.wBitsPerSample;
  }
  // An extensible format is read by its sub-format.
  WAVEFORMATEXTENSIBLE floatExt = Extensible(6, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  ASSERT_TRUE(engine->Init(&floatExt.Format));
  EXPECT_EQ(engine->Form(), kFormFloat);
  WAVEFORMATEXTENSIBLE pcmExt = Extensible(6, 16, KSDATAFORMAT_SUBTYPE_PCM);
  ASSERT_TRUE(engine->Init(&pcmExt.Format));
  EXPECT_EQ(engine->Form(), kFormInt16);
  WAVEFORMATEXTENSIBLE unknownExt = Extensible(2, 16, GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  EXPECT_FALSE(engine->Init(&unknownExt.Format));

  // A refused stream passes nothing and replays nothing.
  std::vector<int16_t> in = SineFrames(2 * N, 2, 0.5, 440, 3), copy = in;
  EXPECT_FALSE(engine->Init(&unknownExt.Format));
  engine->blockAccumulator.Push(in.data(), in.data(), static_cast<uint32_t>(in.size() * 2));
  EXPECT_EQ(in, copy);
}

TEST(HeadphoneEngine, FirstBlockIsSilenceAndPathsFollowTheContent) {
  auto engine = std::make_unique<CHeadphoneEngine>();
  WAVEFORMATEX stereo = Format(WAVE_FORMAT_PCM, 2, 16);
  ASSERT_TRUE(engine->Init(&stereo));
  std::vector<int16_t> out = PushFrames(*engine, SineFrames(N, 2, 0.5, 440, 3), 2);
  EXPECT_EQ(out, std::vector<int16_t>(2 * N, 0));
  EXPECT_TRUE(engine->IsRunning());
  EXPECT_EQ(engine->Path(), 2);  // stereo, up-mix on, effect on
  EXPECT_EQ(engine->virtualizer.bUpmixed, 1);

  // 6 channels whose surround samples stay within -15..15: counted as stereo content.
  WAVEFORMATEX six = Format(WAVE_FORMAT_PCM, 6, 16);
  ASSERT_TRUE(engine->Init(&six));
  std::vector<int16_t> quiet = SineFrames(40 * N, 6, 0.5, 440, 3);
  for (size_t i = 0; i < quiet.size(); i += 6) quiet[i + 4] = 15;
  PushFrames(*engine, quiet, 6);
  EXPECT_EQ(engine->Path(), 2);
  EXPECT_FALSE(engine->IsMultichannelDetected());

  // One sample of magnitude 16 on Ls in a scanned block (every 20th) switches to the multichannel
  // path for that block and the next 500.
  std::vector<int16_t> loud = SineFrames(20 * N, 6, 0.5, 440, 3);
  loud[(19 * N + 7) * 6 + 4] = -16;
  PushFrames(*engine, loud, 6);
  EXPECT_EQ(engine->Path(), 1);
  EXPECT_TRUE(engine->IsMultichannelDetected());
  PushFrames(*engine, SineFrames(499 * N, 6, 0.5, 440, 3), 6);
  EXPECT_EQ(engine->Path(), 1);
  PushFrames(*engine, SineFrames(N, 6, 0.5, 440, 3), 6);
  EXPECT_EQ(engine->Path(), 2);

  // With up-mix off, 6 channels always take the multichannel path.
  engine->SetUpmix(false, 0);
  PushFrames(*engine, SineFrames(N, 6, 0.5, 440, 3), 6);
  EXPECT_EQ(engine->Path(), 1);
}

TEST(HeadphoneEngine, MarksZeroRunsOnTheFrontPair) {
  std::vector<int16_t> block(N * 2, 0);
  MarkZeroRuns(reinterpret_cast<uint8_t*>(block.data()), kFormInt16, 2, 0);
  MarkZeroRuns(reinterpret_cast<uint8_t*>(block.data()), kFormInt16, 2, 1);
  for (int f = 0; f < N; ++f) {
    ASSERT_EQ(block[2 * f], f < 3 ? 0 : 2) << f;
    ASSERT_EQ(block[2 * f + 1], f < 3 ? 0 : 3) << f;
  }
  // After a non-zero sample examined at frame f, frames f+1..f+6 stay 0 and later zeros become 2;
  // the three frames after a non-zero sample are skipped, so a run of 40 non-zero frames is last
  // examined at frame 36.
  struct Case {
    int nonZeroFrames, lastExamined;
  } cases[] = {{1, 0}, {40, 36}, {9, 8}};
  for (const Case& c : cases) {
    std::vector<int32_t> wide(N * 2, 0);
    for (int f = 0; f < c.nonZeroFrames; ++f) wide[2 * f] = 1000;
    MarkZeroRuns(reinterpret_cast<uint8_t*>(wide.data()), kFormInt32, 2, 0);
    for (int f = c.nonZeroFrames; f < N; ++f) {
      ASSERT_EQ(wide[2 * f], f <= c.lastExamined + 6 ? 0 : 2) << c.nonZeroFrames << ": " << f;
    }
  }
  // Float blocks are left alone.
  std::vector<float> floats(N * 2, 0.0f);
  MarkZeroRuns(reinterpret_cast<uint8_t*>(floats.data()), kFormFloat, 2, 0);
  EXPECT_EQ(floats, std::vector<float>(N * 2, 0.0f));
}

TEST(HeadphoneEngine, EffectOffIsTheSaturatedDownmix) {
  auto engine = std::make_unique<CHeadphoneEngine>();
  WAVEFORMATEX six = Format(WAVE_FORMAT_PCM, 6, 16);
  ASSERT_TRUE(engine->Init(&six));
  engine->SetEffectOff(true);
  // Full-scale L, C and Ls sum to about 1.35 x full scale after the downmix: it saturates.
  std::vector<int16_t> in(2 * N * 6, 0);
  for (size_t f = 0; f < 2 * N; ++f) {
    in[f * 6 + 0] = 32767;
    in[f * 6 + 2] = 32767;
    in[f * 6 + 4] = 32767;
    in[f * 6 + 1] = -1000;
  }
  std::vector<int16_t> out = PushFrames(*engine, in, 6);
  EXPECT_EQ(out[2 * N], 32767);
  // Right: (0.708 x C + R) x 0.501, well within range.
  EXPECT_EQ(out[2 * N + 1], static_cast<int16_t>((0.70794578f - 1000.0f / 32767.0f) * 0.50118723f * 32767.0f));

  // 32-bit integer output saturates too, rather than wrapping.
  WAVEFORMATEX six32 = Format(WAVE_FORMAT_PCM, 6, 32);
  ASSERT_TRUE(engine->Init(&six32));
  engine->SetEffectOff(true);
  std::vector<int32_t> in32(2 * N * 6, 0);
  for (size_t f = 0; f < 2 * N; ++f) in32[f * 6] = in32[f * 6 + 4] = 0x7FFFFFFF;
  engine->blockAccumulator.Push(in32.data(), in32.data(), static_cast<uint32_t>(in32.size() * 4));
  EXPECT_EQ(in32[2 * N], 0x7FFFFFFF);
}

// Runs blocks of a stereo sine with the effect off, so each output block is a known
// downmix; records every block.
struct SwitchFixture {
  std::unique_ptr<CHeadphoneEngine> engine = std::make_unique<CHeadphoneEngine>();
  std::vector<int16_t> signal = SineFrames(N, 2, 0.5, 937.5, 3);  // ten periods: seamless blocks
  SwitchFixture() {
    WAVEFORMATEX stereo = Format(WAVE_FORMAT_PCM, 2, 16);
    EXPECT_TRUE(engine->Init(&stereo));
    engine->SetEffectOff(true);
  }
  std::vector<int16_t> Block() { return PushFrames(*engine, signal, 2); }
};

// The accumulator returns each block one push later: the block in which a switch is applied
// comes out of the push after the one that made it.
TEST(HeadphoneEngine, SwitchFadesOutMutesAndFadesIn) {
  SwitchFixture fx;
  fx.Block();
  std::vector<int16_t> steady = fx.Block();  // the downmix of a full block
  ASSERT_NE(steady, std::vector<int16_t>(2 * N, 0));
  fx.engine->SetBassLevel(true, 5.0f);  // crosses 0.1 while running: a switch
  EXPECT_EQ(fx.engine->BassLevel(), 0.0f);
  EXPECT_EQ(fx.Block(), steady);  // this push completes the block that fades out
  EXPECT_EQ(fx.engine->BassLevel(), 5.0f);
  // The fades by their definition, pi taken as 3.1415926: out cos(i pi / 1024), in
  // (1 - cos((i / 512) pi)) / 2, each cosine in double and the gain rounded to float once.
  std::vector<int16_t> out = fx.Block();
  for (int i = 0; i < N; ++i) {
    const float g = static_cast<float>(std::cos(i * 3.1415926 / 1024));
    ASSERT_EQ(FadeGain(i, N, true, false), g) << i;
    ASSERT_EQ(out[2 * i], static_cast<int16_t>(static_cast<float>(steady[2 * i]) * g)) << i;
  }
  EXPECT_EQ(fx.Block(), std::vector<int16_t>(2 * N, 0));  // one block of exact zeros
  out = fx.Block();
  for (int i = 0; i < N; ++i) {
    const float g = static_cast<float>((1 - std::cos(i / 512.0 * 3.1415926)) * 0.5);
    ASSERT_EQ(FadeGain(i, N, false, true), g) << i;
    ASSERT_EQ(out[2 * i + 1], static_cast<int16_t>(static_cast<float>(steady[2 * i + 1]) * g)) << i;
  }
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(fx.Block(), steady);

  // No step at a block boundary larger than the signal's own largest step.
  int ownStep = 0;
  for (int i = 1; i < N; ++i) ownStep = std::max(ownStep, std::abs(steady[2 * i] - steady[2 * i - 2]));
  std::vector<int16_t> stream;
  fx.engine->SetBassLevel(false, 0.0f);
  for (int b = 0; b < 6; ++b) {
    std::vector<int16_t> block = fx.Block();
    stream.insert(stream.end(), block.begin(), block.end());
  }
  for (size_t i = 2; i < stream.size(); i += 2) ASSERT_LE(std::abs(stream[i] - stream[i - 2]), ownStep) << i / 2;
}

TEST(HeadphoneEngine, RequestsDuringAFadeAreAllApplied) {
  SwitchFixture fx;
  fx.Block();
  fx.engine->SetBassLevel(true, 3.0f);
  fx.Block();                            // processes the fade-out block: bass 3
  EXPECT_EQ(fx.engine->BassLevel(), 3.0f);
  fx.engine->SetEffectOff(false);        // before the mute block: an effect switch...
  fx.engine->SetBassLevel(false, 0.0f);  // ...and a bass switch back
  EXPECT_TRUE(fx.engine->IsEffectOff());
  fx.Block();  // the sequence restarts with a fade-out that applies both
  EXPECT_EQ(fx.engine->BassLevel(), 0.0f);
  EXPECT_FALSE(fx.engine->IsEffectOff());
  fx.Block();
  EXPECT_EQ(fx.Block(), std::vector<int16_t>(2 * N, 0));  // then the silent block
}

TEST(HeadphoneEngine, SettingsBeforeTheFirstBlockApplyAtOnce) {
  auto engine = std::make_unique<CHeadphoneEngine>();
  WAVEFORMATEX stereo = Format(WAVE_FORMAT_PCM, 2, 16);
  ASSERT_TRUE(engine->Init(&stereo));
  engine->SetBassLevel(true, 5.0f);
  engine->SetEffectOff(true);
  EXPECT_EQ(engine->BassLevel(), 5.0f);
  EXPECT_TRUE(engine->IsEffectOff());
  // While running, a change that stays on one side of 0.1 applies at once too.
  PushFrames(*engine, SineFrames(N, 2, 0.5, 440, 3), 2);
  engine->SetBassLevel(true, 3.0f);
  EXPECT_EQ(engine->BassLevel(), 3.0f);
  engine->SetBassLevel(true, 0.0f);
  EXPECT_EQ(engine->BassLevel(), 3.0f);  // crossing: waits for the fade
}

TEST(HeadphoneEngine, FadesSaturateFloatToIntegerConversions) {
  // A 32-bit stream with samples near full scale: the fade multiplies through float and must
  // not wrap when a sample rounds up to 2^31.
  auto engine = std::make_unique<CHeadphoneEngine>();
  WAVEFORMATEX stereo32 = Format(WAVE_FORMAT_PCM, 2, 32);
  ASSERT_TRUE(engine->Init(&stereo32));
  engine->SetEffectOff(true);
  std::vector<int32_t> block(2 * N, 0x7FFFFFF0);
  auto push = [&] {
    std::vector<int32_t> copy = block;
    engine->blockAccumulator.Push(copy.data(), copy.data(), static_cast<uint32_t>(copy.size() * 4));
    return copy;
  };
  push();
  push();
  engine->SetBassLevel(true, 5.0f);
  std::vector<int32_t> faded = push();
  EXPECT_GT(faded[0], 0);
  for (int32_t v : faded) ASSERT_GE(v, 0);
}

}  // namespace
