/*
 * Drives the room reverb stage through its block accumulator and checks what it does to whole
 * streams. Every preset's tail stays finite and decays, out-of-range levels and rates are held or
 * refused, and dry and wet paths keep their timing. Channels beyond two and mono streams pass
 * untouched, blocks allocate nothing, and non-finite or huge input or state does no lasting harm.
 * tReverbRig sets up format, parameter state and work buffer and pushes samples in place, and
 * RenderReverb builds on it to compare a changed input or state against a clean run. Output comes
 * one 480-frame block late, so the checks are offset by 480 frames.
 */
#include "engine/room_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "effect_keys/effect_encoding.h"
#include "testing/presets.h"
#include "platform/kernel/sim.h"

using namespace orvix;

namespace {

// A reverb stage with its state and work buffer, as its owner sets it up.
struct tReverbRig {
  // Declared before reverb, so it is destroyed after it; reverb->pParams keeps pointing at it.
  std::unique_ptr<tReverbState> state = std::make_unique<tReverbState>();
  std::unique_ptr<CRoomReverb> reverb = std::make_unique<CRoomReverb>();

  // Fills the format as a stream describes itself: 16-bit stereo gives nBlockAlign 4 and
  // nAvgBytesPerSec 192000 at the default 48000 Hz.
  tReverbRig(WORD tag, WORD bits, WORD channels, DWORD rate = 48000) {
    WAVEFORMATEX& f = reverb->wfxFormat;
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    // Kept equal to the format's rate; ReverbProcess refuses rates outside 1000 to 192000 Hz.
    state->fSampleRate = static_cast<float>(rate);
    state->iAllPassBase = kReverbAllPassBase;
    state->bEnable = 1;
    reverb->pParams = state.get();
    // One block of floats for each channel, allocated here rather than during the pushes that
    // BlocksAllocateNothing measures; the destructor frees it.
    reverb->pWork = static_cast<float*>(AllocateBlockBuffer(sizeof(float) * channels * reverb->GetFramesPerBlock()));
    // Attached last, once format, parameters and work buffer are set.
    EXPECT_TRUE(reverb->blockAccumulator.Attach(reverb.get()));
  }
  // The work buffer is freed by hand; the unique_ptrs then release reverb, then state.
  ~tReverbRig() { FreeBlockBuffer(reverb->pWork); }

  // Levels as the driver applies the environment keys: 16-bit fields times 1/32767.
  void SetLevels(int32_t gain, int32_t room, int32_t damp, int32_t dry, int32_t wet) {
    // 32767 maps to 1.0, so the largest field, 65535, gives about 2.0, beyond what the stage may
    // use unclamped.
    state->fGain = EnvLevelByProduct(gain);
    state->fRoomSize = EnvLevelByProduct(room);
    state->fDamp = EnvLevelByProduct(damp);
    state->fDry = EnvLevelByProduct(dry);
    state->fWet = EnvLevelByProduct(wet);
    // Makes the stage rebuild and empty its lines at the next block, as
    // AChangedParameterEmptiesTheLinesAtTheNextBlock checks.
    state->bChanged = 1;
  }

  template <class T>
  void Push(std::vector<T>& samples) {
    // Output overwrites the input in place; T must be the rig format's sample type, int16_t for
    // 16-bit PCM and float for 32-bit float, since the byte count is size times sizeof(T).
    reverb->blockAccumulator.Push(samples.data(), samples.data(), static_cast<uint32_t>(samples.size() * sizeof(T)));
  }
};

// Uniform noise in [-level, level], interleaved; a fixed seed gives the same stream on every call,
// which the comparisons between renders rely on.
std::vector<float> Noise(size_t frames, int channels, float level, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-level, level);
  std::vector<float> v(frames * channels);
  for (float& x : v) x = dist(rng);
  return v;
}

// Sums squares over sample indices [from, to), not frames, so callers double frame positions for
// stereo.
double Energy(const std::vector<float>& v, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

// Frames in one second at the rig's default rate.
constexpr size_t kSecond = 48000;

// One second of noise, then silence; returns the stereo output from the end of the noise on.
std::vector<float> RunTail(tReverbRig& rig, size_t seconds) {
  std::vector<float> noise = Noise(kSecond, 2, 0.5f, 3);
  rig.Push(noise);
  std::vector<float> tail(seconds * kSecond * 2, 0.0f);
  // Silence in; with the one-block latency, the first 480 frames of the tail still carry the last
  // noise block.
  rig.Push(tail);
  return tail;
}

}  // namespace

TEST(RoomReverb, EveryPresetStaysFiniteAndDecays) {
  for (const tEnvironmentPreset& preset : ENVIRONMENT_PRESETS) {
    SCOPED_TRACE(preset.pszName);
    tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
    rig.SetLevels(preset.sAGain, preset.sRoomSize, preset.sDamp, preset.sDry, preset.sWet);
    std::vector<float> tail = RunTail(rig, 16);
    for (float x : tail) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);
    // The first tail second (after the accumulator's 10 ms) against the last one.
    double first = Energy(tail, 2 * 480, 2 * (kSecond + 480));
    // The final second of the sixteen; an energy ratio of 1e-6 is 60 dB.
    double last = Energy(tail, tail.size() - 2 * kSecond, tail.size());
    if (preset.sWet == 0) {
      // With no wet level nothing follows the last noise block, since silent input has no dry
      // part.
      EXPECT_EQ(first, 0.0);
    } else {
      EXPECT_GT(first, 0.0);
      EXPECT_LT(last, first * 1e-6) << "less than 60 dB of decay in 15 s";
    }
  }
}

TEST(RoomReverb, EncodingsBeyondOneAreHeldStable) {
  // Room 0 with the largest damping and input gain the 16-bit fields can carry: unclamped, the
  // combs feed back with 2.0 and the all-passes with 2.0, and the output ends stuck at -1.
  tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
  // Gain and damping at the 16-bit maximum, wet at 1.0, dry off, room 0.
  rig.SetLevels(65535, 0, 65535, 0, 32767);
  std::vector<float> tail = RunTail(rig, 30);
  for (float x : tail) ASSERT_TRUE(std::isfinite(x));
  // Some tail remains, so the clamped stage is not muted.
  EXPECT_GT(Energy(tail, 0, 2 * kSecond), 0.0);
  EXPECT_LT(Energy(tail, tail.size() - 2 * kSecond, tail.size()), 1e-3);
  // The first comb and all-pass coefficients end at their limits, not at the 2.0 the fields would
  // give.
  EXPECT_FLOAT_EQ(rig.state->aComb[0].fCoef, kReverbMaxCombFeedback);
  EXPECT_FLOAT_EQ(rig.state->aAllPass[0].fCoef, kReverbMaxAllPassGain);
}

TEST(RoomReverb, RatesOutsideTheSupportedRangeAreRefused) {
  struct {
    float rate;
    bool accepted;
  } cases[] = {{500.0f, false}, {999.0f, false}, {1000.0f, true}, {48000.0f, true},
               {192000.0f, true}, {192001.0f, false}, {400000.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto state = std::make_unique<tReverbState>();
    state->fSampleRate = c.rate;
    state->iAllPassBase = kReverbAllPassBase;
    state->bEnable = state->bChanged = 1;
    state->fWet = state->fDry = state->fGain = state->fDamp = 0.5f;
    ReverbConfigure(state.get());
    std::vector<float> frames = Noise(2000, 2, 0.5f, 5);
    std::vector<float> before = frames;
    // 2000 frames of 2 channels; 1 means the block was processed, 0 that it was refused.
    EXPECT_EQ(ReverbProcess(state.get(), frames.data(), 2000, 2), c.accepted ? 1 : 0);
    // A refused block leaves the frames exactly as they came in.
    EXPECT_EQ(frames != before, c.accepted);
    if (c.accepted) {
      for (float x : frames) ASSERT_TRUE(std::isfinite(x));
    }
  }
}

TEST(RoomReverb, DryOnlyIsTheInputOneBlockLate) {
  tReverbRig rig(WAVE_FORMAT_PCM, 16, 2);
  // Dry 32767 is 1.0 and wet is 0, so the output is the input alone.
  rig.SetLevels(22936, 27851, 11468, 32767, 0);
  std::vector<int16_t> in(4800 * 2);
  std::mt19937 rng(9);
  // rng() % 65535 gives 0 to 65534, so samples lie in -32767 to 32767; -32768 is left out, as the
  // output cannot produce it.
  for (int16_t& s : in) s = static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767);
  std::vector<int16_t> out = in;
  rig.Push(out);
  // The first 960 samples are the 480 frames of latency and stay zero.
  for (size_t i = 0; i < 480 * 2; ++i) ASSERT_EQ(out[i], 0);
  // Within 1 for the rounding through float and back.
  for (size_t i = 480 * 2; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - in[i - 480 * 2]), 1) << i;
}

TEST(RoomReverb, AnImpulseReachesBothChannelsAlikeFromItsFrame) {
  tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
  // Wet only, so the output is the reverb's response to a single impulse at frame 1000.
  rig.SetLevels(22936, 27851, 11468, 0, 32767);
  std::vector<float> v(9600 * 2, 0.0f);
  const size_t impulse = 1000;
  v[2 * impulse] = 1.0f;
  rig.Push(v);
  // Both channels carry the same response at every frame.
  for (size_t k = 0; k < v.size() / 2; ++k) ASSERT_EQ(v[2 * k], v[2 * k + 1]);
  // Nothing before frame 1480, the impulse plus the 480-frame latency.
  for (size_t k = 0; k < impulse + 480; ++k) ASSERT_EQ(v[2 * k], 0.0f);
  // Something at that very frame, so the wet path adds no further delay.
  EXPECT_NE(v[2 * (impulse + 480)], 0.0f);
}

TEST(RoomReverb, AChangedParameterEmptiesTheLinesAtTheNextBlock) {
  tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
  rig.SetLevels(22936, 27851, 11468, 15000, 15000);
  // 4800 frames, ten blocks; the last block's output is still pending after this push.
  std::vector<float> noise = Noise(4800, 2, 0.5f, 1);
  rig.Push(noise);
  std::vector<float> silence(480 * 2 * 3, 0.0f);
  rig.Push(silence);  // the last noise block, then two blocks of tail
  // Energy in the two tail blocks shows the lines are full before the change.
  EXPECT_GT(Energy(silence, 480 * 2 * 2, silence.size()), 0.0);
  // Only wet changes, 15000 to 14000, which still raises bChanged.
  rig.SetLevels(22936, 27851, 11468, 15000, 14000);
  std::vector<float> after(480 * 2 * 2, 0.0f);
  rig.Push(after);  // one tail block still pending, then the rebuilt, empty reverb
  EXPECT_GT(Energy(after, 0, 480 * 2), 0.0);
  // The second block comes from emptied lines with silent input, so it is exactly zero.
  EXPECT_EQ(Energy(after, 480 * 2, after.size()), 0.0);
}

TEST(RoomReverb, LoudInputStaysWithinFullScale) {
  tReverbRig rig(WAVE_FORMAT_PCM, 16, 2);
  // Room 0 and full damping, with dry and wet at 1.0, so the two paths together can pass full
  // scale.
  rig.SetLevels(22936, 0, 32767, 32767, 32767);
  std::vector<int16_t> v(48000 * 2);
  // A full-scale square wave, 100 frames high and 100 low: 240 Hz at 48000 Hz.
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i / 2) % 200 < 100 ? 32767 : -32768;
  rig.Push(v);
  // The output reaches positive full scale.
  EXPECT_NE(std::find(v.begin(), v.end(), int16_t{32767}), v.end());
  EXPECT_EQ(std::find(v.begin(), v.end(), int16_t{-32768}), v.end());  // -1.0 gives -32767
}

TEST(RoomReverb, FurtherChannelsPassExactly) {
  tReverbRig rig(WAVE_FORMAT_PCM, 16, 4);
  rig.SetLevels(22936, 27851, 11468, 15000, 15000);
  std::vector<int16_t> in(4800 * 4);
  // A sawtooth of 500 samples from -32672 up to 31200 in steps of 128, within 16-bit range; with 4
  // channels interleaved each channel sees different values.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(-32672 + 128 * static_cast<int>(i % 500));
  std::vector<int16_t> out = in;
  rig.Push(out);
  // Channels 2 and 3 are checked from frame 480 on: they pass through unchanged, one block late.
  for (size_t k = 480; k < 4800; ++k) {
    ASSERT_EQ(out[4 * k + 2], in[4 * (k - 480) + 2]);
    ASSERT_EQ(out[4 * k + 3], in[4 * (k - 480) + 3]);
  }
}

TEST(RoomReverb, AMonoStreamIsLeftAlone) {
  tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 1);
  rig.SetLevels(22936, 27851, 11468, 15000, 15000);
  std::vector<float> in = Noise(1920, 1, 0.5f, 2);
  std::vector<float> out = in;
  rig.Push(out);
  // Exact equality: the single channel passes through unchanged, delayed by the block.
  for (size_t i = 480; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - 480]);
}

TEST(RoomReverb, BlocksAllocateNothing) {
  tReverbRig rig(WAVE_FORMAT_PCM, 16, 2);
  rig.SetLevels(22936, 27851, 11468, 15000, 15000);
  std::vector<int16_t> v(48000 * 2, 1000);
  // Counted after the rig is built, so the pushes and the parameter change are what is measured.
  const uint64_t before = SimPoolCounts(0).nAllocations;
  rig.Push(v);
  // A new room size makes the next block rebuild the lines, which must not allocate either.
  rig.SetLevels(22936, 20000, 11468, 15000, 15000);
  rig.Push(v);
  EXPECT_EQ(SimPoolCounts(0).nAllocations, before);
}

namespace {

// Noise through a reverb at a preset's levels (Club unless given), float stereo; burst(v) changes
// the input first, and pfnPoison, if given, changes the state after poisonFrame frames.
template <class Burst>
std::vector<float> RenderReverb(Burst burst, size_t seconds = 2, const tEnvironmentPreset& preset = ENVIRONMENT_PRESETS[1],
                                size_t poisonFrame = 0, void (*pfnPoison)(tReverbState*) = nullptr) {
  // A fresh rig per call, so runs share no state.
  tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
  rig.SetLevels(preset.sAGain, preset.sRoomSize, preset.sDamp, preset.sDry, preset.sWet);
  // Seed 7 on every call, so clean and changed runs start from the same noise.
  std::vector<float> v = Noise(seconds * kSecond, 2, 0.5f, 7);
  burst(v);
  if (pfnPoison == nullptr) {
    rig.Push(v);
  } else {
    // Split at 2 * poisonFrame samples, the frame boundary in interleaved stereo.
    std::vector<float> head(v.begin(), v.begin() + 2 * poisonFrame), rest(v.begin() + 2 * poisonFrame, v.end());
    rig.Push(head);
    pfnPoison(rig.state.get());
    rig.Push(rest);
    // Push works on the copies, so their output is put back into v in order.
    std::copy(head.begin(), head.end(), v.begin());
    std::copy(rest.begin(), rest.end(), v.begin() + head.size());
  }
  return v;
}

// Leaves the input as it is, for the clean reference runs.
void NoBurst(std::vector<float>&) {}

// 700 frames from 30000, halfway through a 480-frame block, crossing the block boundary at 30240.
constexpr size_t kBurstFrom = 30000, kBurstTo = 30700;  // frames, across sub-blocks and blocks

}  // namespace

TEST(RoomReverb, NonFiniteInputCountsAsSilence) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    float value;
    int channelMask;  // 1 left, 2 right
    size_t to;
  } cases[] = {{"NaN", nan, 3, kBurstTo}, {"+inf left", inf, 1, kBurstTo}, {"-inf right", -inf, 2, kBurstTo},
               {"one NaN", nan, 1, kBurstFrom + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // fill(value) makes a burst over the same frames and channels with a given value, so the two
    // renders differ only in what the burst writes.
    auto fill = [&](float value) {
      // c is captured by reference; the lambda is used within this iteration.
      return [&c, value](std::vector<float>& v) {
        for (size_t k = kBurstFrom; k < c.to; ++k) {
          for (int ch = 0; ch < 2; ++ch) {
            // Bit 0 selects left and bit 1 right in each interleaved frame.
            if (c.channelMask & (1 << ch)) v[2 * k + ch] = value;
          }
        }
      };
    };
    std::vector<float> out = RenderReverb(fill(c.value)), silenced = RenderReverb(fill(0.0f));
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    // Sample for sample equal to the run with zeros where the non-finite values were.
    EXPECT_EQ(out, silenced);
  }
}

TEST(RoomReverb, LinesThatWentNonFiniteStartEmpty) {
  const struct {
    const char* name;
    void (*pfnPoison)(tReverbState*);
  } cases[] = {
      {"comb line", [](tReverbState* s) { s->aComb[1].afBuffer[100] = std::numeric_limits<float>::quiet_NaN(); }},
      {"comb state", [](tReverbState* s) { s->aComb[0].fState = std::numeric_limits<float>::infinity(); }},
      {"all-pass line", [](tReverbState* s) { s->aAllPass[3].afBuffer[5] = -std::numeric_limits<float>::infinity(); }},
  };
  // One clean run serves as the reference for every case.
  const std::vector<float> clean = RenderReverb(NoBurst);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Poisoned after kSecond frames, exactly 100 blocks.
    std::vector<float> out = RenderReverb(NoBurst, 2, ENVIRONMENT_PRESETS[1], kSecond, c.pfnPoison);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    // Not pinned at -1 as NaN lines leave it, and the last half second as loud as without the fault.
    EXPECT_LT(std::count(out.begin(), out.end(), -1.0f), std::count(clean.begin(), clean.end(), -1.0f) + 100);
    // kSecond samples are 24000 stereo frames, the last half second.
    const size_t half = kSecond;
    const double e = Energy(out, out.size() - half, out.size()), eClean = Energy(clean, clean.size() - half, clean.size());
    EXPECT_NEAR(e / eClean, 1.0, 0.1);
  }
}

TEST(RoomReverb, LinesNoConfigurationBuiltAreNotRun) {
  // The owner runs the stage while the flag was taken with the reverb switched off: the lines were
  // never built, and the sections would run past their buffers.
  tReverbRig rig(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
  rig.SetLevels(22936, 27851, 11468, 15000, 15000);
  // Switched off after SetLevels raised bChanged, so the change is taken while disabled and the
  // lines are not built.
  rig.state->bEnable = 0;
  const std::vector<float> in = Noise(kSecond, 2, 0.5f, 11);
  std::vector<float> out = in;
  rig.Push(out);
  // The output is the input exactly, one block late.
  for (size_t i = 2 * 480; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - 2 * 480]) << i;
  // Indices still at 0 show the comb and all-pass sections did not step.
  EXPECT_EQ(rig.state->aComb[0].iIndex, 0);
  EXPECT_EQ(rig.state->aAllPass[0].iIndex, 0);
}

TEST(RoomReverb, HugeInputIsHeldAndItsTailDecays) {
  // Held to the guard's limit, a 1e30 burst leaves a tail no longer than a loud sound's.
  auto huge = [](std::vector<float>& v) {
    // Every sample of both channels in the burst frames is set to 1e30.
    for (size_t i = 2 * kBurstFrom; i < 2 * kBurstTo; ++i) v[i] = 1e30f;
  };
  double longest = 0.0;
  for (const tEnvironmentPreset& preset : ENVIRONMENT_PRESETS) {
    SCOPED_TRACE(preset.pszName);
    // Eight seconds per preset, against a clean run of the same noise.
    std::vector<float> out = RenderReverb(huge, 8, preset), clean = RenderReverb(NoBurst, 8, preset);
    for (float x : out) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);
    // Counting starts where the burst leaves the output, its end plus the 480-frame latency, so ms
    // is the time past that.
    size_t last = kBurstTo + 480;
    for (size_t i = 0; i < out.size(); ++i) {
      // Frame of the latest sample more than 1e-3 off the clean output.
      if (std::fabs(out[i] - clean[i]) > 1e-3f) last = std::max(last, i / 2);
    }
    const double ms = (static_cast<double>(last) - (kBurstTo + 480)) * 1000.0 / kSecond;
    // The difference must end before the final second of the run.
    EXPECT_LT(last, out.size() / 2 - kSecond) << "no recovery within the run";
    longest = std::max(longest, ms);
    std::printf("reverb, %s: within 1e-3 of the clean output %.0f ms after a 1e30 burst\n", preset.pszName, ms);
  }
  // The slowest recovery over all presets.
  RecordProperty("longest_recovery_ms", std::to_string(longest));
}
