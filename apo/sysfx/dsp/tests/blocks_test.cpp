// The float equaliser, the reverb, dynamics and the fold-downs: their edge cases, the mended faults,
// non-finite input, and that processing allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/dynamics.h"
#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/dsp/fold_down.h"
#include "apo/sysfx/dsp/reverb_block.h"
#include "apo/sysfx/dsp/tests/engine_reference.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "testing/heap_counter.h"

using namespace sysfx;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> Noise(size_t n, float amplitude, uint32_t seed = 3) {
  std::vector<float> v(n);
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = amplitude * static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
  }
  return v;
}

// Counts what the real-time path may not do: heap and real-time allocations.
struct CAllocationWatch {
  uint64_t heap = HeapAllocationCount();
  uint64_t rt = SimRtAllocatorCounts().nAllocations;
  void ExpectNone() const {
    EXPECT_EQ(heap, HeapAllocationCount());
    EXPECT_EQ(rt, SimRtAllocatorCounts().nAllocations);
  }
};

// --- float graphic equaliser ---

struct CEq {
  CEq(const int32_t* gains, int channels, float rate) { ready = GraphicEqInit(&state, gains, channels, rate); }
  ~CEq() { GraphicEqRelease(&state); }
  const float* FrontTaps() const { return state.pSlots[state.nFront].afTaps; }
  tGraphicEqState state;
  bool ready;
};

TEST(FloatEq, TapsAreTheEngineTapsOver256BitForBit) {
  const int32_t gainSets[][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},      {20, 20, 20, 20, 20, 20, 20, 20, 20, 20},
      {-20, 5, 12, -7, 0, 3, 20, -20, 9, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 20},
      {40, -40, 0, 0, 0, 0, 0, 0, 0, 0},   // beyond the table: held at its ends in both
  };
  const unsigned rates[] = {8000, 22050, 32000, 44100, 48000, 96000};
  for (const auto& gains : gainSets) {
    for (unsigned rate : rates) {
      CEq eq(gains, 2, static_cast<float>(rate));
      ASSERT_TRUE(eq.ready);
      // the engine's own design, in the driver's build
      int32_t held[10];
      for (int i = 0; i < 10; ++i) held[i] = gains[i] < -20 ? -20 : (gains[i] > 20 ? 20 : gains[i]);
      int16_t q8[128];
      ASSERT_TRUE(EngineEqTapsQ8(held, rate, q8));
      for (int n = 0; n < 128; ++n) {
        const float want = static_cast<float>(q8[n]) / 256.0f;
        ASSERT_EQ(0, std::memcmp(&want, &eq.FrontTaps()[n], 4)) << "tap " << n << " at " << rate;
      }
    }
  }
}

TEST(FloatEq, FlatGainsDelaySixteenSamplesAndHighRatesPass) {
  const int32_t flat[10] = {};
  CEq eq(flat, 3, 48000.0f);
  ASSERT_TRUE(eq.ready);
  std::vector<float> x = Noise(3 * 480, 1.2f);
  std::vector<float> y = x;
  GraphicEqProcess(&eq.state, y.data(), 480);
  for (size_t i = 0; i < y.size(); ++i) {
    const float want = i < 48 ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, x[i - 48]));
    ASSERT_EQ(want, y[i]) << i;
  }
  const int32_t loud[10] = {20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
  CEq high(loud, 2, 192000.0f);
  ASSERT_TRUE(high.ready);
  std::vector<float> z = Noise(960, 2.0f), z0 = z;
  GraphicEqProcess(&high.state, z.data(), 480);
  EXPECT_EQ(z0, z);  // untouched, not even clipped
}

TEST(FloatEq, RefusedStatesPassAudio) {
  const int32_t gains[10] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  struct tCase {
    int channels;
    float rate;
  };
  for (const tCase& c : {tCase{0, 48000.0f}, tCase{9, 48000.0f}, tCase{2, 2000.0f}, tCase{2, kNaN}}) {
    CEq eq(gains, c.channels, c.rate);
    EXPECT_FALSE(eq.ready) << c.channels << " channels at " << c.rate;
    std::vector<float> x = Noise(960, 0.5f), x0 = x;
    GraphicEqProcess(&eq.state, x.data(), 480);
    EXPECT_EQ(x0, x);
  }
  // an allocation that fails leaves an incomplete state, which passes audio
  SimRtAllocatorFail(1, 1);
  CEq failed(gains, 2, 48000.0f);
  SimRtAllocatorFail(0, 0);
  EXPECT_FALSE(failed.ready);
  std::vector<float> x = Noise(960, 0.5f), x0 = x;
  GraphicEqProcess(&failed.state, x.data(), 480);
  EXPECT_EQ(x0, x);
}

TEST(FloatEq, RedesignsAreStagedAndTakenAtTheNextBuffer) {
  const int32_t flat[10] = {};
  CEq eq(flat, 6, 48000.0f);
  ASSERT_TRUE(eq.ready);
  const uint32_t front = eq.state.nFront;
  EXPECT_EQ(0, GraphicEqGainsChanged(&eq.state, flat, 48000.0f));  // same gains and rate: no design
  EXPECT_EQ(0u, eq.state.nMiddle.load() & 0x80000000u);
  const int32_t boost[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  EXPECT_EQ(0, GraphicEqGainsChanged(&eq.state, boost, 48000.0f));
  EXPECT_EQ(front, eq.state.nFront);  // the running taps are not touched by the designer
  std::vector<float> x = Noise(6 * 480, 0.1f);
  const CAllocationWatch watch;
  GraphicEqProcess(&eq.state, x.data(), 480);
  watch.ExpectNone();
  EXPECT_NE(front, eq.state.nFront);
  CEq direct(boost, 6, 48000.0f);
  EXPECT_EQ(0, std::memcmp(direct.FrontTaps(), eq.FrontTaps(), sizeof(float) * 128));
  // six channels: the rings of channels 6 and 7 stay empty; NaN enters as 0
  x.assign(6 * 480, kNaN);
  GraphicEqProcess(&eq.state, x.data(), 480);
  for (int c = 0; c < 8; ++c) {
    for (int k = 0; k < kFloatEqRing; ++k) {
      ASSERT_TRUE(c < 6 ? std::isfinite(eq.state.apHistory[c][k]) : eq.state.apHistory[c][k] == 0.0f) << c;
    }
  }
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
}

// --- reverb ---

struct CReverbRun {
  CReverbRun(uint32_t rate, uint16_t channels, const tSysFxEnvironment& env) {
    state = std::make_unique<sorvik::tReverbState>();
    stage = std::make_unique<sorvik::CRoomReverb>();
    SetReverbEnvironment(state.get(), env, static_cast<float>(rate));
    attached = AttachReverb(stage.get(), SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, channels, 32, rate), state.get());
  }
  std::unique_ptr<sorvik::tReverbState> state;
  std::unique_ptr<sorvik::CRoomReverb> stage;
  bool attached;
};

tSysFxEnvironment Club() {
  tSysFxEnvironment env = DefaultSysFxEnvironment();
  env.bEnable = 1;
  env.fDry = 0.6f;
  return env;
}

TEST(SysFxReverb, EqualsTheEngineReverbOneBlockLateAtEveryRate) {
  for (uint32_t rate : {48000u, 44100u, 96000u, 192000u, 22050u}) {
    const uint16_t channels = rate == 44100 ? 4 : 2;
    CReverbRun run(rate, channels, Club());
    ASSERT_TRUE(run.attached);
    const uint32_t block = rate / 100, frames = 7 * block;
    std::vector<float> x = Noise(static_cast<size_t>(frames) * channels, 0.4f);
    x.resize(x.size() + static_cast<size_t>(block) * channels, 0.0f);
    std::vector<float> y = x;
    // uneven pieces, in place, as an audio engine's buffers may come
    const CAllocationWatch watch;
    for (size_t done = 0, i = 0; done < y.size() / channels; ++i) {
      const size_t n = std::min<size_t>(y.size() / channels - done, 97 + 211 * (i % 3));
      PushReverb(run.stage.get(), &y[done * channels], &y[done * channels], static_cast<uint32_t>(n * channels * 4));
      done += n;
    }
    watch.ExpectNone();
    // the engine's reverb over the whole stream at once
    const tSysFxEnvironment env = Club();
    const tEngineReverbParams params = {static_cast<float>(rate), env.fWet, env.fDry, env.fDamp, env.fRoomSize,
                                        env.fGain};
    std::vector<float> want(x.begin(), x.begin() + static_cast<size_t>(frames) * channels);
    EngineReverbProcess(params, want.data(), static_cast<int>(frames), channels);
    for (size_t i = 0; i < static_cast<size_t>(block) * channels; ++i) ASSERT_EQ(0.0f, y[i]) << rate;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(want[i], y[i + static_cast<size_t>(block) * channels]) << "sample " << i << " at " << rate;
    }
  }
}

TEST(SysFxReverb, WithoutStateLowRatesMonoAndNonFiniteInput) {
  // no state: the output block keeps its previous content (silence after the attach)
  auto stage = std::make_unique<sorvik::CRoomReverb>();
  stage->wfxFormat = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000);
  ASSERT_TRUE(stage->blockAccumulator.Attach(stage.get()));
  std::vector<float> x = Noise(2 * 1440, 0.5f);
  PushReverb(stage.get(), x.data(), x.data(), static_cast<uint32_t>(x.size() * 4));
  for (float v : x) ASSERT_EQ(0.0f, v);
  // below 1000 Hz and in mono the stream passes, one block late
  for (const WAVEFORMATEX& f : {SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 800), SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, 48000)}) {
    CReverbRun run(f.nSamplesPerSec, f.nChannels, Club());
    ASSERT_TRUE(run.attached);
    const size_t block = f.nSamplesPerSec / 100 * f.nChannels;
    std::vector<float> in = Noise(4 * block, 0.5f), out = in;
    PushReverb(run.stage.get(), out.data(), out.data(), static_cast<uint32_t>(out.size() * 4));
    for (size_t i = block; i < out.size(); ++i) ASSERT_EQ(in[i - block], out[i]) << f.nSamplesPerSec;
  }
  // NaN and infinities enter as silence and leave the lines finite
  CReverbRun run(48000, 2, Club());
  std::vector<float> bad(2 * 960, 0.25f);
  bad[7] = kNaN, bad[100] = kInf, bad[901] = -kInf;
  PushReverb(run.stage.get(), bad.data(), bad.data(), static_cast<uint32_t>(bad.size() * 4));
  for (const sorvik::tReverbLine& line : run.state->aComb) {
    for (int i = 0; i < line.iLength; ++i) ASSERT_TRUE(std::isfinite(line.afBuffer[i]));
  }
  for (float v : bad) ASSERT_TRUE(std::isfinite(v));
}

// --- dynamics ---

TEST(Dynamics, WindowsGainsAndSettings) {
  tDynamics d;
  InitDynamicsDefaults(&d);
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000);
  SetDynamicsFormat(&d, &f);
  d.fGain = 0.5f;
  // shorter than one window (24 frames): scaled by the current gain without an update
  std::vector<float> x(2 * 23, 1.0f);
  ProcessDynamics(&d, x.data(), x.data(), static_cast<uint32_t>(x.size() * 4));
  EXPECT_EQ(std::vector<float>(2 * 23, 0.5f), x);
  EXPECT_EQ(0.0f, d.fEnvelope);
  // attack 0 keeps the fast coefficient; a knee of +6 dB counts as -6 dB
  const float fast = d.fFast;
  tDynamicsSettings s = {0, 100, 6.0f, 0.6f, 0.0f, 1.0f, -6.0f, 0.5f, -6.0f};
  ASSERT_TRUE(SetDynamicsParameters(&d, &s));
  EXPECT_EQ(fast, d.fFast);
  EXPECT_NEAR(0.501187f, d.fCompressKnee, 1e-6f);
  EXPECT_NEAR(1.0f - std::exp(-1.1f / 100.0f), d.fSlow, 1e-7f);
  // settings that would poison the gain are refused whole
  const tDynamics before = d;
  const tDynamicsSettings bad[] = {
      {10, 100, kNaN, 0.6f, 0.0f, 1.0f, -6.0f, 0.5f, -6.0f},
      {10, 100, -6.0f, kInf, 0.0f, 1.0f, -6.0f, 0.5f, -6.0f},
      {10, 100, -6.0f, 0.6f, -1e6f, 1.0f, -6.0f, 0.5f, -6.0f},  // a knee of 0: 0/0
      {10, 100, -6.0f, 0.6f, 0.0f, 1.0f, -6.0f, 500.0f, -600.0f},  // the floor gain overflows
  };
  for (const tDynamicsSettings& b : bad) {
    EXPECT_FALSE(SetDynamicsParameters(&d, &b));
    EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
  }
}

TEST(Dynamics, LowRatesMonoSaturationAndNonFiniteInput) {
  // below 2000 Hz the window is one frame; a mono stream takes its peak from its one channel
  tDynamics d;
  InitDynamicsDefaults(&d);
  const WAVEFORMATEX mono = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 32, 1000);
  SetDynamicsFormat(&d, &mono);
  std::vector<float> x(1000, 1.0f);
  ProcessDynamics(&d, x.data(), x.data(), 4000);
  EXPECT_GT(d.fEnvelope, 0.9f);
  EXPECT_LT(x.back(), 0.8f);
  // a floor gain of about 2500 from outside settings: integer results saturate at the limits of
  // their own sample width, whatever the container; a quiet input (below the -40 dB floor knee)
  // of alternately positive and negative frames
  struct tLayout {
    const char* pszName;
    WORD wBits, wContainer;  // bits per sample, bytes per sample
    int32_t iQuiet;          // the input's magnitude (about the middle, 128, for 8 bits)
    int64_t iMin, iMax;
  } const layouts[] = {
      {"8-bit", 8, 1, 1, -128, 127},
      {"16-bit", 16, 2, 300, -32768, 32767},
      {"packed 24-bit", 24, 3, 70000, -8388608, 8388607},
      {"24-bit in 32-bit words", 24, 4, 70000, -8388608, 8388607},
      {"32-bit", 32, 4, 15000000, INT32_MIN, INT32_MAX},
  };
  for (const tLayout& l : layouts) {
    SCOPED_TRACE(l.pszName);
    tDynamics loud;
    InitDynamicsDefaults(&loud);
    WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_PCM, 2, l.wBits, 48000);
    f.nBlockAlign = static_cast<WORD>(2 * l.wContainer);
    SetDynamicsFormat(&loud, &f);
    const tDynamicsSettings s = {1, 1, -6.0f, 0.6f, 0.0f, 1.0f, -6.0f, 2.0f, -40.0f};
    ASSERT_TRUE(SetDynamicsParameters(&loud, &s));
    EXPECT_NEAR(2511.886f, loud.fFloorGain, 0.1f);  // (10^(-6/20) / 0.01)^2
    // Little-endian samples; 8-bit ones unsigned about 128.
    const int64_t offset = l.wBits == 8 ? 128 : 0;
    const size_t nSamples = 2 * 4800;
    std::vector<uint8_t> pcm(nSamples * l.wContainer);
    for (size_t i = 0; i < nSamples; ++i) {
      const uint64_t v = static_cast<uint64_t>((i % 4 < 2 ? l.iQuiet : -l.iQuiet) + offset);
      for (size_t b = 0; b < l.wContainer; ++b) pcm[i * l.wContainer + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    ProcessDynamics(&loud, pcm.data(), pcm.data(), static_cast<uint32_t>(pcm.size()));
    const auto sample = [&](size_t i) {
      uint64_t v = 0;
      for (size_t b = 0; b < l.wContainer; ++b) v |= static_cast<uint64_t>(pcm[i * l.wContainer + b]) << (8 * b);
      const unsigned width = 8 * l.wContainer;
      if (offset == 0 && (v >> (width - 1)) != 0) v |= ~uint64_t{0} << (width - 1);  // sign-extended
      return static_cast<int64_t>(v) - offset;
    };
    for (size_t i = nSamples - 4; i < nSamples; ++i) EXPECT_EQ(i % 4 < 2 ? l.iMax : l.iMin, sample(i)) << "sample " << i;
  }
  // a floor gain of 1e38 (0 dB expansion knee, -380 dB floor knee, exponent 2) after silence
  // meets a held sample of 65536: the float result stays finite
  tDynamics huge;
  InitDynamicsDefaults(&huge);
  const WAVEFORMATEX fFloat = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000);
  SetDynamicsFormat(&huge, &fFloat);
  const tDynamicsSettings h = {1, 1, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 2.0f, -380.0f};
  ASSERT_TRUE(SetDynamicsParameters(&huge, &h));
  std::vector<float> burst(2 * 4800, 0.0f);
  for (size_t i = 2 * 4790; i < burst.size(); ++i) burst[i] = 1e30f;
  ProcessDynamics(&huge, burst.data(), burst.data(), static_cast<uint32_t>(burst.size() * 4));
  for (size_t i = 2 * 4790; i < burst.size(); ++i) ASSERT_TRUE(std::isfinite(burst[i])) << i;
  EXPECT_GT(burst[2 * 4790], 1e38f);
  // NaN and infinities: 0 out, the envelope and gain finite
  tDynamics n;
  InitDynamicsDefaults(&n);
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000);
  SetDynamicsFormat(&n, &f);
  std::vector<float> bad(2 * 480, 0.5f);
  bad[0] = kNaN, bad[3] = kInf, bad[50] = -kInf;
  const CAllocationWatch watch;
  ProcessDynamics(&n, bad.data(), bad.data(), static_cast<uint32_t>(bad.size() * 4));
  watch.ExpectNone();
  EXPECT_EQ(0.0f, bad[0]);
  EXPECT_EQ(0.0f, bad[3]);
  EXPECT_TRUE(std::isfinite(n.fEnvelope) && std::isfinite(n.fGain));
  // format tag 0: nothing written
  tDynamics off;
  InitDynamicsDefaults(&off);
  std::vector<float> in(48, 0.5f), out(48, 7.0f);
  ProcessDynamics(&off, in.data(), out.data(), 192);
  EXPECT_EQ(std::vector<float>(48, 7.0f), out);
}

// --- fold-downs and the capture filter ---

TEST(FoldDown, MixesStridesAndRefusals) {
  const float in8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct tCase {
    uint32_t channels;
    float left, right;
  };
  for (const tCase& c : {tCase{4, 1 + 0.707f * 3, 2 + 0.707f * 4}, tCase{6, 1 + 0.707f * 3 + 0.707f * 5, 2 + 0.707f * 3 + 0.707f * 6},
                         tCase{8, 1 + 0.707f * 3 + 0.707f * (5 + 7), 2 + 0.707f * 3 + 0.707f * (6 + 8)}}) {
    float out[4] = {-1, -1, -1, -1};
    FoldDownToStereo(nullptr, in8, out, c.channels, 4, 1);
    EXPECT_FLOAT_EQ(c.left, out[0]) << c.channels;
    EXPECT_FLOAT_EQ(c.right, out[1]) << c.channels;
    EXPECT_EQ(-1.0f, out[2]);  // past the first two samples of the output frame
  }
  float out[4] = {-1, -1, -1, -1};
  FoldDownToStereo(nullptr, in8, out, 5, 2, 1);
  FoldDownToStereo(nullptr, in8, out, 6, 1, 1);
  FoldDownToStereo(nullptr, in8, out, 6, 0, 1);
  EXPECT_EQ(-1.0f, out[0]);
  EXPECT_EQ(-1.0f, out[1]);
}

TEST(CaptureFilter, SilenceDcChannelsAndClipping) {
  float l[2] = {}, r[2] = {};
  std::vector<float> x(2 * 480, 0.0f), y(2 * 480, 9.0f);
  ApplyCaptureStereoFilter(y.data(), x.data(), 480, 2, l, r);
  EXPECT_EQ(std::vector<float>(2 * 480, 0.0f), y);
  x.assign(2 * 4800, 0.5f);
  y.assign(x.size(), 0.0f);
  ApplyCaptureStereoFilter(y.data(), x.data(), 4800, 2, l, r);
  EXPECT_NEAR(0.5f * 2.24912f / 2.24901f, y[y.size() - 2], 2e-6f);
  EXPECT_NEAR(0.50002f, y.back(), 1e-5f);
  std::vector<float> mono(10, 0.5f), monoOut(10, 3.0f);
  ApplyCaptureStereoFilter(monoOut.data(), mono.data(), 10, 1, l, r);
  EXPECT_EQ(std::vector<float>(10, 3.0f), monoOut);
  float w1 = 0, w2 = 0;
  for (float v : {1e30f, -1e30f, kNaN, 0.9f, -kInf, 1.0f}) {
    const float s = RunRecursiveSection(v, &w1, &w2, -1.9f, 0.95f, 2.0f, 1.0f, 1.0f);
    EXPECT_TRUE(s >= -1.0f && s <= 1.0f) << v;
    EXPECT_TRUE(std::isfinite(w1) && std::isfinite(w2)) << v;
  }
}

}  // namespace
