// The speaker equaliser bank, the first-order high-pass and the biquad cascade: sample layouts,
// the items' edge cases, refused designs, denormal flushing and non-finite input. Responses
// against scipy are in filter_reference_test.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "apo/sysfx/dsp/biquad_cascade.h"
#include "apo/sysfx/dsp/high_pass.h"
#include "apo/sysfx/dsp/speaker_eq.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "platform/base/sim.h"

using namespace sysfx;

namespace {

// The fixture resets a bank and sets its format once; each Load builds a zeroed table whose count
// defaults to 12, puts the items in slots from 0 and loads it, so a later Load replaces slot 0.
struct CBank {
  explicit CBank(const WAVEFORMATEX& f) {
    ResetSpeakerEqBank(&bank);
    SetSpeakerEqBankFormat(&bank, &f);
  }
  void Load(std::initializer_list<tSpeakerEqItem> items, int32_t count = 12) {
    tSpeakerEqTable t{};
    t.iItemCount = count;
    int k = 0;
    for (const tSpeakerEqItem& item : items) t.aItems[k++] = item;
    LoadSpeakerEqBank(&bank, &t);
  }
  tSpeakerEqBank bank;
};

// Deterministic noise from a linear congruential generator seeded with 11; the top 16 bits taken
// modulo amplitude keep every sample in 0..amplitude-1, never negative.
std::vector<int16_t> Noise16(size_t n, int amplitude) {
  std::vector<int16_t> v(n);
  uint32_t seed = 11;
  for (int16_t& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % amplitude);
  }
  return v;
}

// Each of these items must leave 16-bit PCM bit-exact: it is disabled, at 0 dB, or has a frequency
// or bandwidth at 0, below 0 or at half the 48000 Hz rate.
TEST(SpeakerEqBank, ItemsThatPassTheSignal) {
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_PCM, 2, 16, 48000);
  const std::vector<int16_t> input = Noise16(960, 30000);
  struct tCase {
    const char* name;
    tSpeakerEqItem item;
  };
  const tCase cases[] = {
      {"no enabled item", {0, 0, 1000, 100, 6}},
      {"peaking at 0 dB", {1, 0, 1000, 100, 0}},
      {"first order at 0 Hz", {1, 2, 0, 0, 0}},
      {"peaking at half the rate", {1, 0, 24000, 100, 6}},
      {"peaking at 0 Hz", {1, 0, 0, 100, 6}},
      {"peaking with bandwidth 0", {1, 0, 1000, 0, 6}},
      {"peaking with bandwidth at half the rate", {1, 0, 1000, 24000, -6}},
      {"second order at 0 Hz", {1, 1, 0, 0, 0}},
      {"second order at half the rate", {1, 1, 24000, 0, 0}},
      {"first order at half the rate", {1, 2, 24000, 0, 0}},
      {"first order negative", {1, 2, -5, 0, 0}},
  };
  for (const tCase& c : cases) {
    CBank b(f);
    b.Load({c.item});
    std::vector<int16_t> data = input;
    ProcessSpeakerEqBank(&b.bank, data.data(), static_cast<uint32_t>(data.size() * 2));
    EXPECT_EQ(input, data) << c.name;
  }
}

// With nothing loaded, a float stream is still held to ±1, and NaN and infinity come out as 0.
TEST(SpeakerEqBank, FloatStreamsAreClippedEvenWithoutItems) {
  CBank b(SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, 48000));
  std::vector<float> data = {1.5f, -2.0f, 0.25f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
  ProcessSpeakerEqBank(&b.bank, data.data(), static_cast<uint32_t>(data.size() * 4));
  EXPECT_EQ((std::vector<float>{1.0f, -1.0f, 0.25f, 0.0f, 0.0f}), data);
}

TEST(SpeakerEqBank, SampleLayoutsSaturateAndStayInTheirChannel) {
  // A +12 dB peak at 1 kHz drives a full-scale 1 kHz tone past the rails of every layout.
  struct tCase {
    WAVEFORMATEX f;
    double fullScale;
  };
  const tCase cases[] = {
      {SimWaveFormat(WAVE_FORMAT_PCM, 2, 8, 48000), 127},
      {SimWaveFormat(WAVE_FORMAT_PCM, 2, 16, 48000), 32767},
      {SimWaveFormat(WAVE_FORMAT_PCM, 2, 24, 48000), 8388607},
      {SimWaveFormat(WAVE_FORMAT_PCM, 2, 32, 48000), 8388607},
      {SimWaveFormat(WAVE_FORMAT_EXTENSIBLE, 2, 32, 48000), 8388607},
      {SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000), 1},
  };
  for (const tCase& c : cases) {
    CBank b(c.f);
    b.Load({{1, 0, 1000, 200, 12}});
    // Both channels carry the same tone; 8-bit is unsigned around 128, 24-bit sits in 3 bytes, and
    // 32-bit PCM holds the 24-bit value shifted up 8 bits, so its full scale is 8388607.
    const uint32_t bytes = c.f.wBitsPerSample / 8u, frames = 4800;
    std::vector<uint8_t> data(frames * c.f.nBlockAlign);
    double lo = 0, hi = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      const double x = c.fullScale * std::sin(2 * M_PI * 1000 * i / 48000.0);
      for (uint32_t ch = 0; ch < 2; ++ch) {
        uint8_t* p = &data[i * c.f.nBlockAlign + ch * bytes];
        if (c.f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
          const float v = static_cast<float>(x);
          std::memcpy(p, &v, 4);
        } else if (bytes == 1) {
          *p = static_cast<uint8_t>(std::lround(x) + 128);
        } else {
          int64_t v = std::lround(x) * (bytes == 4 ? 256 : 1);
          std::memcpy(p, &v, bytes);
        }
      }
    }
    const std::vector<uint8_t> input = data;
    ProcessSpeakerEqBank(&b.bank, data.data(), static_cast<uint32_t>(data.size()));
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t* p = &data[i * c.f.nBlockAlign];
      double v;
      if (c.f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        float x;
        std::memcpy(&x, p, 4);
        v = x;
      } else if (bytes == 1) {
        v = *p - 128.0;
      } else {
        int32_t x = 0;
        // The sample bytes go into the top of an int32, so the arithmetic right shift sign-extends
        // them; 32-bit is then divided by 256 back to the 24-bit scale, and its low byte must stay
        // 0.
        std::memcpy(reinterpret_cast<uint8_t*>(&x) + (4 - bytes), p, bytes);
        v = (x >> (8 * (4 - bytes))) / (bytes == 4 ? 256.0 : 1.0);
        if (bytes == 4) {
          EXPECT_EQ(0, x & 0xFF);
        }
      }
      lo = std::min(lo, v), hi = std::max(hi, v);
      // channel 1 is not touched
      ASSERT_EQ(0, std::memcmp(p + bytes, &input[i * c.f.nBlockAlign + bytes], bytes));
    }
    // The peaks land exactly on the rails: full scale above, and below the two's-complement
    // minimum (-128, -32768, -8388608) for integers or -1 for float.
    EXPECT_EQ(c.fullScale, hi) << c.f.wBitsPerSample << " bits, tag " << c.f.wFormatTag;
    EXPECT_EQ(c.f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? -1.0 : -c.fullScale - 1, lo) << c.f.wBitsPerSample;
  }
}

// These formats must leave the data untouched: a block align that disagrees with 2 × 16 bits, a
// zero align, 20-bit samples and format tag 2.
TEST(SpeakerEqBank, FormatsItLeavesAlone) {
  WAVEFORMATEX inconsistent = SimWaveFormat(WAVE_FORMAT_PCM, 2, 16, 48000);
  inconsistent.nBlockAlign = 6;
  WAVEFORMATEX zeroAlign = SimWaveFormat(WAVE_FORMAT_PCM, 2, 16, 48000);
  zeroAlign.nBlockAlign = 0;
  const WAVEFORMATEX formats[] = {inconsistent, zeroAlign, SimWaveFormat(WAVE_FORMAT_PCM, 2, 20, 48000),
                                  SimWaveFormat(2, 2, 32, 48000)};
  for (const WAVEFORMATEX& f : formats) {
    CBank b(f);
    b.Load({{1, 1, 200, 0, 0}});
    std::vector<int16_t> data = Noise16(600, 20000);
    const std::vector<int16_t> input = data;
    ProcessSpeakerEqBank(&b.bank, data.data(), static_cast<uint32_t>(data.size() * 2));
    EXPECT_EQ(input, data) << f.wBitsPerSample << " align " << f.nBlockAlign;
  }
}

// An item past the item count is still loaded; before a rate exists its design waits on bRedesign,
// and setting the format designs it and clears the flag.
TEST(SpeakerEqBank, TableBeforeFormatAndItemsPastTheCount) {
  tSpeakerEqBank bank;
  ResetSpeakerEqBank(&bank);
  tSpeakerEqTable t{};
  t.iItemCount = 0;  // the item after the count still runs
  t.aItems[5] = {1, 1, 1000, 0, 0};
  LoadSpeakerEqBank(&bank, &t);
  EXPECT_EQ(1, bank.aHighPass2[5].bRedesign);  // no rate yet: only stored
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, 48000);
  SetSpeakerEqBankFormat(&bank, &f);
  EXPECT_EQ(0, bank.aHighPass2[5].bRedesign);
  std::vector<float> dc(4800, 0.5f);
  ProcessSpeakerEqBank(&bank, dc.data(), static_cast<uint32_t>(dc.size() * 4));
  EXPECT_LT(std::fabs(dc.back()), 1e-4f);  // a 1 kHz high-pass removes DC
  // a rate outside 1..192000 keeps the flag and the old design
  WAVEFORMATEX high = f;
  high.nSamplesPerSec = 192001;
  SetSpeakerEqBankFormat(&bank, &high);
  EXPECT_EQ(1, bank.aHighPass2[5].bRedesign);
}

// A type the bank does not know designs nothing, but it runs the first-order core with the
// coefficient that the earlier type-2 load left in slot 0.
TEST(SpeakerEqBank, UnknownTypeRunsTheFirstOrderCoreWithWhatItHolds) {
  CBank b(SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, 48000));
  b.Load({{1, 2, 12000, 0, 0}});  // c = (tan(pi/4) - 1) / (tan(pi/4) + 1), about 0
  b.Load({{1, 7, 1000, 0, 0}});   // designs nothing, runs the core with that c
  // with c = 0: ap = x[n-1], y = (x - x[n-1]) / 2
  std::vector<float> data = {0.5f, 0.5f, -0.25f};
  ProcessSpeakerEqBank(&b.bank, data.data(), 12);
  // Trace: (0.5 - 0) / 2 = 0.25, (0.5 - 0.5) / 2 = 0, (-0.25 - 0.5) / 2 = -0.375; the 12 bytes are
  // the three floats.
  EXPECT_NEAR(0.25f, data[0], 1e-6f);
  EXPECT_NEAR(0.0f, data[1], 1e-6f);
  EXPECT_NEAR(-0.375f, data[2], 1e-6f);
}

// Reads the recursive states of the four items the next test loads: the peaking items in slots 0
// and 3, the second-order item in slot 1 and the first-order item in slot 2. Either all must be
// exactly 0, or none may be subnormal.
void ExpectFlushed(const tSpeakerEqBank& bank, bool exactlyZero) {
  const float states[] = {bank.aPeaking[0].y1, bank.aPeaking[0].y2, bank.aPeaking[3].y1, bank.aPeaking[3].y2,
                          bank.aHighPass2[1].w1, bank.aHighPass2[1].w2, bank.aHighPass1[2].ap1};
  for (float v : states) {
    if (exactlyZero) {
      EXPECT_EQ(0.0f, v);
    } else {
      EXPECT_NE(FP_SUBNORMAL, std::fpclassify(v)) << v;
    }
  }
}

// Loads two peaking items, an 80 Hz second-order item and a 50 Hz first-order item, then drives
// them with 1e-30 from rest, after a loud sine, and with non-finite input.
TEST(SpeakerEqBank, RecursiveStatesFlushTinyValuesAndStayFinite) {
  CBank b(SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, 48000));
  b.Load({{1, 0, 1000, 300, 9}, {1, 1, 80, 0, 0}, {1, 2, 50, 0, 0}, {1, 0, 5000, 2000, -6}});
  // from rest, a 1e-30 input never reaches the recursive states
  std::vector<float> tiny(4800, 1e-30f);
  ProcessSpeakerEqBank(&b.bank, tiny.data(), static_cast<uint32_t>(tiny.size() * 4));
  ExpectFlushed(b.bank, true);
  // after a loud passage they may keep a tiny limit cycle, but never a denormal value
  std::vector<float> loud(480);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = std::sin(0.1f * i);
  ProcessSpeakerEqBank(&b.bank, loud.data(), 480 * 4);
  // Ten blocks of 4800 tiny samples follow the sine, and each block must end with no subnormal
  // state.
  for (int i = 0; i < 10; ++i) {
    tiny.assign(4800, 1e-30f);
    ProcessSpeakerEqBank(&b.bank, tiny.data(), static_cast<uint32_t>(tiny.size() * 4));
    ExpectFlushed(b.bank, false);
  }
  // a non-finite sample enters as 0
  std::vector<float> bad = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), 1e38f};
  // 1e38 is finite but near the float limit; the states and every output must stay finite.
  ProcessSpeakerEqBank(&b.bank, bad.data(), 12);
  EXPECT_TRUE(std::isfinite(b.bank.aPeaking[0].y1 + b.bank.aHighPass2[1].w1 + b.bank.aHighPass1[2].ap1));
  for (float x : bad) EXPECT_TRUE(std::isfinite(x));
}

// Covers pass-band gain, DC decay and 8-bit clipping; the float pair sets the cut-off before the
// format and the 8-bit filter sets the format first, so both orders must design.
TEST(FirstOrderHighPass, PassBandGainDcDecayAndEightBitRails) {
  tFirstOrderHighPass pair[2] = {};
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000);
  // either order designs: the cut-off first, then the format
  SetHighPassCutoff(pair, 100);
  InitFirstOrderHighPass(&pair[0], &f);
  InitFirstOrderHighPass(&pair[1], &f);
  // left: full-scale DC decays to zero (within float rounding); right: the Nyquist tone keeps the
  // pass-band gain, the attenuation alone
  std::vector<float> data(2 * 9600);
  // Left is DC at 1.0; right alternates ±0.5 each frame, a tone at the Nyquist rate of 24000 Hz.
  for (size_t i = 0; i < data.size(); i += 2) data[i] = 1.0f, data[i + 1] = (i / 2) % 2 ? -0.5f : 0.5f;
  ProcessFirstOrderHighPass(&pair[0], data.data(), static_cast<uint32_t>(data.size() * 4));
  ProcessFirstOrderHighPass(&pair[1], data.data() + 1, static_cast<uint32_t>(data.size() * 4));
  EXPECT_LT(std::fabs(data[data.size() - 2]), 1e-5f);
  // 0.89125 is 10 to the -1/20, a -1 dB pass-band gain, times the 0.5 amplitude.
  EXPECT_NEAR(0.89125f * 0.5f, std::fabs(data[data.size() - 1]), 1e-6f);
  // 8-bit: a step to the rail overshoots when it falls back
  tFirstOrderHighPass u8[2] = {};
  const WAVEFORMATEX f8 = SimWaveFormat(WAVE_FORMAT_PCM, 1, 8, 48000);
  InitFirstOrderHighPass(&u8[0], &f8);
  SetHighPassCutoff(u8, 5000);
  // 128 is zero and 255 is +127; falling from +127 to -128 overshoots below -128.
  std::vector<uint8_t> bytes = {128, 255, 255, 255, 0, 0, 0};
  ProcessFirstOrderHighPass(&u8[0], bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(0, bytes[4]);  // below -128 stored as 0
  bytes = {128, 0, 0, 0, 255, 255};
  ProcessFirstOrderHighPass(&u8[0], bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(255, bytes[4]);  // above 127 stored as 255
}

// A zero-initialised cascade has no sections, yet float samples on its channel (0 of 2) still
// change: 0 and -5e-10 become 1e-9 and -2 clips to -1, while channel 1 keeps 5e-10 and 1.5.
TEST(BiquadCascade, CountZeroSilenceFloatOnlyAndUnstableBlobs) {
  tBiquadCascade pair[2] = {};
  pair[0].wfx = pair[1].wfx = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000);
  std::vector<float> data = {0.0f, 5e-10f, -2.0f, 0.5f, -5e-10f, 1.5f};
  ProcessBiquadCascade(&pair[0], data.data(), static_cast<uint32_t>(data.size() * 4));
  EXPECT_EQ((std::vector<float>{1e-9f, 5e-10f, -1.0f, 0.5f, 1e-9f, 1.5f}), data);
  // integer streams are not the cascade's
  tBiquadCascade pcm = {};
  pcm.wfx = SimWaveFormat(WAVE_FORMAT_PCM, 2, 32, 48000);
  std::vector<int32_t> ints = {0, 1, 2, 3};
  // With a PCM tag the cascade leaves the samples as they are.
  ProcessBiquadCascade(&pcm, ints.data(), 16);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), ints);
  // a finite but unstable section: the output stays in range and the state recovers
  tBiquadCoefficients c{};
  c.nSections = 1;
  const double unstable[5] = {1, 0, 0, -2.5, 1.5};
  std::memcpy(c.aadCoef[0][0], unstable, sizeof unstable);
  LoadBiquadCascades(pair, &c);
  std::vector<float> tone(2 * 4800, 0.5f);
  ProcessBiquadCascade(&pair[0], tone.data(), static_cast<uint32_t>(tone.size() * 4));
  for (size_t i = 0; i < tone.size(); i += 2) ASSERT_TRUE(tone[i] >= -1.0f && tone[i] <= 1.0f) << i;
  const tBiquadSection& s = pair[0].aSections[0];
  EXPECT_TRUE(std::isfinite(s.x1 + s.x2 + s.y1 + s.y2));
}

}  // namespace
