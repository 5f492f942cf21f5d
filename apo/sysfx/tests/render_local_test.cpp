// The render local-effects object's chain inside the simulated audio engine: every stage on without
// allocation, lock or file work on the real-time thread and with its real-time buffers given
// back; an equaliser change at the next buffer; silent buffers reaching the hosted main pass; the
// virtual-speaker fold-down for devices that ask for it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"

namespace {

using SysFxRenderLocal = SysFxTest;

constexpr const char16_t* kOtherDevice = u"USB\\VID_1234&PID_0001\\1";
constexpr DWORD kFormFactorHeadphones = 3;

std::vector<float> Noise(size_t nSamples, unsigned seed, float level = 0.3f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, level);
  std::vector<float> v(nSamples);
  for (float& x : v) x = normal(rng);
  return v;
}

struct tChainCase {
  const char* pszName;
  const char16_t* pszInstancePath;  // null: the headset of the fixture
  DWORD dwHalvexFlags;               // with the scriptable Halvex; 0: the real one
  UINT32 nDeviceChannels;
  UINT32 nIn, nOut;                  // the first lock
  UINT32 nIn2, nOut2;                // a second lock of other formats
};

}  // namespace

TEST_F(SysFxRenderLocal, EveryStageRunsWithoutRealTimeWorkAndGivesItsBuffersBack) {
  const tChainCase cases[] = {
      {"headset, headphone object", u"USB\\VID_1B7E&PID_2707\\1", 0, 2, 2, 2, 6, 6},
      {"six channels", kOtherDevice, 0, 6, 6, 6, 2, 2},
      {"virtual-speaker device", kOtherDevice, 0x8, 2, 6, 2, 2, 2},
      {"eight channels", kOtherDevice, 0, 8, 8, 8, 4, 4},
  };
  for (const tChainCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    if (c.dwHalvexFlags != 0) UseHalvexDouble()->dwFlags = c.dwHalvexFlags;
    DescribeEndpoint(kRender, c.pszInstancePath, kFormFactorHeadphones, 48000, c.nDeviceChannels);
    SetKeys(kRender, EveryRenderLocalStage());
    const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
    {
      CSimAudioEngine engine;
      ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
      for (int round = 0; round < 2; ++round) {
        const UINT32 in = round == 0 ? c.nIn : c.nIn2, out = round == 0 ? c.nOut : c.nOut2;
        ASSERT_EQ(engine.Lock(in, out, 48000, 480), S_OK);
        // Buffers of any size up to the maximum, silence and a bad sample among them.
        const UINT32 frames[] = {480, 441, 402, 17, 480, 1, 479, 480, 256, 480, 480, 480};
        size_t total = 0;
        for (UINT32 f : frames) total += f;
        std::vector<float> input = Noise(total * in, 7);
        input[100] = NAN;
        input[200] = INFINITY;
        std::vector<float> output(total * out);
        for (int pass = 0; pass < 4; ++pass) engine.ProcessFrames(input.data(), output.data(), frames, std::size(frames));
        engine.Process(nullptr, nullptr, 2, BUFFER_SILENT);
        engine.ProcessFrames(input.data(), output.data(), frames, std::size(frames));
        for (float y : output) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 1.0f);
        ASSERT_EQ(engine.Unlock(), S_OK);
      }
      const tThreadCounts counts = engine.RealTimeCounts();
      EXPECT_EQ(counts.nAllocations, 0u);
      EXPECT_EQ(counts.nLocks, 0u);
      EXPECT_EQ(counts.nFileOperations, 0u);
      engine.Release();
    }
    const tSimRtAllocatorCounts after = SimRtAllocatorCounts();
    EXPECT_EQ(after.nAllocations - before.nAllocations, after.nFrees - before.nFrees);
  }
}

TEST_F(SysFxRenderLocal, AnEqualiserChangeShowsAtTheNextBuffer) {
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones, 48000, 2);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Eq_Bands0to2, 0x80141414u), S_OK);  // on, flat
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
  std::vector<float> tone(480 * 2);
  std::vector<float> out(480 * 2);
  const auto level = [&] {
    double sum = 0;
    for (size_t i = 200; i < out.size(); ++i) sum += out[i] * out[i];
    return std::sqrt(sum / (out.size() - 200));
  };
  for (size_t f = 0; f < 480; ++f) tone[2 * f] = tone[2 * f + 1] = 0.05f * std::sin(2 * M_PI * 15000.0 * f / 48000.0);
  engine.Process(tone.data(), out.data(), 1);
  engine.Process(tone.data(), out.data(), 1);
  const double flat = level();
  EXPECT_NEAR(flat, 0.05 / std::sqrt(2.0), 0.01);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Eq_Bands7to9, 0x00282828u), S_OK);  // +20 dB on top
  SimWaitForNotifications();
  engine.Process(tone.data(), out.data(), 1);
  EXPECT_GT(level(), 4 * flat);  // past the filter's 32 taps, the whole next buffer is boosted
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

TEST_F(SysFxRenderLocal, SilentBuffersReachTheHostedMainPass) {
  RegisterOutside(CLSID_HOSTED_LFX_APO_4);
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_HostLfxApo, 1), S_OK);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Env_EnableVolume, 0x80000000u), S_OK);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
  engine.Process(nullptr, nullptr, 3);
  engine.Process(nullptr, nullptr, 2, BUFFER_SILENT);
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_4).nProcess, 5);
  EXPECT_EQ(engine.LastOutputFlags(), BUFFER_SILENT);
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

TEST_F(SysFxRenderLocal, VirtualSpeakerFoldsMultichannelInputForDevicesThatAskForIt) {
  UseHalvexDouble()->dwFlags = 0x8;
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000000u), S_OK);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  // Six channels are taken as they are into a stereo output.
  const WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(2, 48000);
  const WAVEFORMATEXTENSIBLE six = CSimAudioEngine::FloatFormat(6, 48000);
  WAVEFORMATEXTENSIBLE answer;
  EXPECT_EQ(engine.AskInputFormat(&device.Format, &six.Format, &answer), S_OK);
  ASSERT_EQ(engine.Lock(6, 2, 48000, 441), S_OK);
  // Buffers of 441 frames: the output runs one 512-frame block late, so the first is silent.
  std::vector<float> input(441 * 6 * 4, 0.0f);
  for (size_t f = 0; f < 441 * 4; ++f) input[f * 6 + 2] = 0.2f * std::sin(2 * M_PI * 500.0 * f / 48000.0);  // centre
  std::vector<float> out(441 * 2 * 4);
  engine.Process(input.data(), out.data(), 4);
  size_t first = out.size();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != 0.0f) {
      first = i / 2;
      break;
    }
  }
  EXPECT_GE(first, 512u);
  EXPECT_LT(first, 441u * 4);
  // Switched off on the locked stream: the plain fold-down, surrounds and centre at 0.707.
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0), S_OK);
  SimWaitForNotifications();
  input = Noise(441 * 6, 5);
  engine.Process(input.data(), out.data(), 1);
  for (size_t f = 0; f < 441; ++f) {
    const float* s = &input[f * 6];
    ASSERT_FLOAT_EQ(out[2 * f], s[0] + 0.707f * s[2] + 0.707f * s[4]);
    ASSERT_FLOAT_EQ(out[2 * f + 1], s[1] + 0.707f * s[2] + 0.707f * s[5]);
  }
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

TEST_F(SysFxRenderLocal, NonFiniteStereoDuringTheVirtualSpeakerFadeInStaysOutOfTheOutput) {
  UseHalvexDouble()->dwFlags = 0x8;
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000000u), S_OK);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
  std::vector<float> input = Noise(480 * 2, 7), out(480 * 2);
  input[10] = std::numeric_limits<float>::quiet_NaN();
  input[11] = std::numeric_limits<float>::infinity();
  input[500] = -std::numeric_limits<float>::infinity();
  for (int b = 0; b < 3; ++b) {  // all within the fade-in
    engine.Process(input.data(), out.data(), 1);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
  }
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

// A second Initialize on the locked stream of a device that now asks for the virtual-speaker path:
// the lock made none of the path's buffers, so a change of the speaker's key leaves it to the next
// lock, and the stream goes on as the plain copy.
TEST_F(SysFxRenderLocal, TheVirtualSpeakerPathWaitsForALockThatMakesItsBuffers) {
  tTestLibraryState* halvex = UseHalvexDouble();
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
  halvex->dwFlags = 0x8;
  ASSERT_EQ(InitializeAgain(engine.Object(), kRender), S_OK);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000000u), S_OK);
  SimWaitForNotifications();
  const std::vector<float> input = Noise(480 * 2, 9);
  std::vector<float> out(480 * 2);
  engine.Process(input.data(), out.data(), 1);
  EXPECT_EQ(out, input);
  ASSERT_EQ(engine.Unlock(), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
  engine.Process(input.data(), out.data(), 1);
  EXPECT_NE(out, input);  // the speaker's path now, its first block still to come
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

TEST_F(SysFxRenderLocal, ChannelDelaysUpToTheMaximumFrameCountAtAnyBufferSize) {
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_BandSetEnable, 1), S_OK);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_BandSetA, 0x00002200u), S_OK);  // 3.4 (480), 0 (0)
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_BandSetC, 0x00001E1Eu), S_OK);  // both 0 dB
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
  // Buffers far shorter than the left channel's delay.
  const std::vector<UINT32> frames = {100, 37, 100, 1, 250, 100, 100, 12, 200};
  size_t total = 0;
  for (UINT32 f : frames) total += f;
  std::vector<float> in = Noise(total * 2, 3), out(in.size());
  engine.ProcessFrames(in.data(), out.data(), frames.data(), frames.size());
  for (size_t f = 0; f < total; ++f) {
    ASSERT_EQ(out[2 * f], f < 480 ? 0.0f : std::clamp(in[2 * (f - 480)], -1.0f, 1.0f)) << f;
    ASSERT_EQ(out[2 * f + 1], std::clamp(in[2 * f + 1], -1.0f, 1.0f)) << f;
  }
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

TEST_F(SysFxRenderLocal, AnUpmixerChangeOnAStreamItDoesNotLayOutLeavesTheStreamAlone) {
  // Up-mixed at a first lock of six channels, then locked for three (a layout the up-mixer has no
  // rule for) with a larger maximum: a change of its key must not bring it back on that stream.
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones, 48000, 6);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Tyvorn_Config, 0x80000000u), S_OK);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(6, 6, 48000, 480), S_OK);
  std::vector<float> six = Noise(480 * 6, 11), sixOut(six.size());
  engine.Process(six.data(), sixOut.data(), 1);
  ASSERT_EQ(engine.Unlock(), S_OK);
  ASSERT_EQ(engine.Lock(3, 3, 48000, 960), S_OK);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Tyvorn_Config, 0x80000001u), S_OK);
  SimWaitForNotifications();
  std::vector<float> in = Noise(2 * 960 * 3, 12), out(in.size());
  engine.Process(in.data(), out.data(), 2);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

TEST_F(SysFxRenderLocal, TheSurroundFillLeavesAStereoOutputToTheMainPass) {
  // A stereo output has no surround channels to fill: with the fill on, the output is the main
  // pass's (a hosted object's, or the headphone object's), reverb included, exactly as with it off.
  struct tCase {
    const char* pszName;
    const char16_t* pszInstancePath;
    bool bOutsideMainPass;  // the scriptable object, which adds 0.25 to every sample
    bool bEnvironment;
  } const cases[] = {
      {"outside object", kOtherDevice, true, false},
      {"outside object, reverb", kOtherDevice, true, true},
      {"headphone object", u"USB\\VID_1B7E&PID_2707\\1", false, false},
      {"headphone object, reverb", u"USB\\VID_1B7E&PID_2707\\1", false, true},
  };
  // Noise with stretches of silence, where the fill copies its input frame as it is.
  const UINT32 frames[] = {480, 441, 480, 17, 480, 480};
  size_t total = 0;
  for (UINT32 f : frames) total += f;
  std::vector<float> in = Noise(total * 2, 21);
  std::fill(in.begin() + 300, in.begin() + 1400, 0.0f);
  const auto render = [&](const tCase& c, DWORD dwFill) {
    if (c.bOutsideMainPass) RegisterOutside(CLSID_HOSTED_LFX_APO_4);
    DescribeEndpoint(kRender, c.pszInstancePath, kFormFactorHeadphones);
    EXPECT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_HostLfxApo, c.bOutsideMainPass ? 1 : 0), S_OK);
    EXPECT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_LfxValueA, dwFill), S_OK);
    EXPECT_EQ(SimSetEndpointDword(kRender, true, PKEY_Env_EnableVolume, c.bEnvironment ? 0x80000000u : 0), S_OK);
    std::vector<float> out(in.size());
    CSimAudioEngine engine;
    EXPECT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    EXPECT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
    engine.ProcessFrames(in.data(), out.data(), frames, std::size(frames));
    EXPECT_EQ(engine.Unlock(), S_OK);
    engine.Release();
    return out;
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::vector<float> off = render(c, 0), on = render(c, 1);
    if (c.bOutsideMainPass && !c.bEnvironment) {
      for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(off[i], in[i] + 0.25f) << i;
      }
    }
    double difference = 0.0;
    for (size_t i = 0; i < in.size(); ++i) difference = std::max(difference, static_cast<double>(std::fabs(on[i] - off[i])));
    EXPECT_EQ(difference, 0.0);
    // The main pass is not the raw input.
    double fromInput = 0.0;
    for (size_t i = 0; i < in.size(); ++i) fromInput = std::max(fromInput, static_cast<double>(std::fabs(on[i] - in[i])));
    EXPECT_GT(fromInput, 0.01);
  }
}

TEST_F(SysFxRenderLocal, TheStereoUpMixKeepsMixedBufferSizesInOrder) {
  // Stereo through the matrix up-mix and the virtual speaker: buffers of whole 8-frame groups
  // among others give the same stream as buffers that all wait in the up-mix queue, once the
  // fade-in's 100 buffers are over (the fade goes by buffers, not frames).
  UseHalvexDouble()->dwFlags = 0x8;
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000000u), S_OK);
  constexpr size_t kCycles = 40;
  const UINT32 mixedCycle[] = {441, 480, 402};  // 1323 frames, three of 441
  std::vector<UINT32> mixed, odd(3 * kCycles, 441);
  for (size_t k = 0; k < kCycles; ++k) mixed.insert(mixed.end(), std::begin(mixedCycle), std::end(mixedCycle));
  const size_t total = 1323 * kCycles;
  std::vector<float> in(total * 2);
  for (size_t f = 0; f < total; ++f) {
    in[2 * f] = 0.3f * std::sin(2 * M_PI * 440.0 * f / 48000.0);
    in[2 * f + 1] = 0.3f * std::sin(2 * M_PI * 620.0 * f / 48000.0);
  }
  const auto render = [&](const std::vector<UINT32>& frames) {
    std::vector<float> out(in.size());
    CSimAudioEngine engine;
    EXPECT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    EXPECT_EQ(engine.Lock(2, 2, 48000, 480), S_OK);
    engine.ProcessFrames(in.data(), out.data(), frames.data(), frames.size());
    EXPECT_EQ(engine.Unlock(), S_OK);
    engine.Release();
    return out;
  };
  const std::vector<float> reference = render(odd), out = render(mixed);
  const size_t settled = 1323 * 35;  // past both streams' 101st buffer
  double level = 0.0;
  for (size_t i = 2 * settled; i < in.size(); ++i) {
    ASSERT_EQ(out[i], reference[i]) << "frame " << i / 2;
    level = std::max(level, static_cast<double>(std::fabs(out[i])));
  }
  EXPECT_GT(level, 0.05);
}

TEST_F(SysFxRenderLocal, TheFoldDownLeavesCountsItHasNoRuleForToThePlainCopy) {
  // Speakers without headphones plugged: the virtual speaker is on but the fold-down is the main
  // pass. Four, six and eight channels fold by their rules; for three, five and seven it has none
  // and is left out, so the stream goes on as the plain copy's front pair, not as silence.
  constexpr DWORD kFormFactorSpeakers = 1;
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x8;
  halvex->bPlugged = 0;
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorSpeakers);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000000u), S_OK);
  for (UINT32 n = 3; n <= 8; ++n) {
    SCOPED_TRACE(n);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    ASSERT_EQ(engine.Lock(n, 2, 48000, 441), S_OK);
    const std::vector<float> in = Noise(441 * 2 * n, 40 + n);
    std::vector<float> out(441 * 2 * 2);
    engine.Process(in.data(), out.data(), 2);
    for (size_t f = 0; f < 441 * 2; ++f) {
      const float* s = &in[f * n];
      float left = s[0], right = s[1];
      if (n == 4) {
        left = s[0] + 0.707f * s[2], right = s[1] + 0.707f * s[3];
      } else if (n == 6) {
        left = s[0] + 0.707f * s[2] + 0.707f * s[4], right = s[1] + 0.707f * s[2] + 0.707f * s[5];
      } else if (n == 8) {
        left = s[0] + 0.707f * s[2] + 0.707f * (s[4] + s[6]), right = s[1] + 0.707f * s[2] + 0.707f * (s[5] + s[7]);
      }
      ASSERT_FLOAT_EQ(out[2 * f], left) << f;
      ASSERT_FLOAT_EQ(out[2 * f + 1], right) << f;
    }
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
}

// Real surround content ends the surround fill; a later Initialize starts it afresh, through the
// real-time thread's own next buffer.
TEST_F(SysFxRenderLocal, TheSurroundFillEndsOnSurroundContentUntilInitializedAgain) {
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones, 48000, 6);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_LfxValueA, 1), S_OK);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(6, 6, 48000, 480), S_OK);
  std::vector<float> stereo(480 * 6, 0.0f), surround(480 * 6, 0.0f), out(480 * 6);
  for (size_t f = 0; f < 480; ++f) {
    stereo[f * 6] = surround[f * 6] = 0.25f;
    stereo[f * 6 + 1] = surround[f * 6 + 1] = 0.5f;
    surround[f * 6 + 4] = 0.125f;
  }
  const auto centre = [&] {
    engine.Process(stereo.data(), out.data(), 1);
    return out[2];
  };
  EXPECT_EQ(centre(), 0.375f);
  engine.Process(surround.data(), out.data(), 1);
  EXPECT_EQ(centre(), 0.0f);
  ASSERT_EQ(InitializeAgain(engine.Object(), kRender), S_OK);
  EXPECT_EQ(centre(), 0.375f);
  EXPECT_EQ(engine.Unlock(), S_OK);
}

TEST_F(SysFxRenderLocal, TheReverbStaysOnTheOutputOnceTheSurroundFillHasEnded) {
  // Six channels in and out, the reverb on: stereo content first, which the fill spreads, then
  // real surround content, which ends the fill for good. From then on the reverb is heard as with
  // the fill off, bit for bit once its block has gone round, rather than running on an input copy
  // that nothing takes any more.
  DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones, 48000, 6);
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Env_EnableVolume, 0x80000000u), S_OK);
  const UINT32 frames[] = {480, 480, 480, 480, 480, 480, 480, 480, 480, 480};
  const size_t total = 480 * std::size(frames);
  std::vector<float> in = Noise(total * 6, 5);
  for (size_t f = 0; f < 960; ++f) std::fill(&in[f * 6 + 2], &in[f * 6 + 6], 0.0f);
  const auto render = [&](DWORD dwFill, DWORD dwEnvironment) {
    EXPECT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_LfxValueA, dwFill), S_OK);
    EXPECT_EQ(SimSetEndpointDword(kRender, true, PKEY_Env_EnableVolume, dwEnvironment), S_OK);
    std::vector<float> out(total * 6);
    CSimAudioEngine engine;
    EXPECT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    EXPECT_EQ(engine.Lock(6, 6, 48000, 480), S_OK);
    engine.ProcessFrames(in.data(), out.data(), frames, std::size(frames));
    EXPECT_EQ(engine.Unlock(), S_OK);
    engine.Release();
    return out;
  };
  const std::vector<float> fill = render(1, 0x80000000u), noFill = render(0, 0x80000000u), dry = render(1, 0);
  const auto largest = [](const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double d = 0.0;
    for (size_t i = from; i < to; ++i) d = std::max(d, static_cast<double>(std::fabs(a[i] - b[i])));
    return d;
  };
  // The fill ran on the stereo part: its surround channels are not the input's silent ones.
  EXPECT_GT(largest(fill, noFill, 480 * 6, 960 * 6), 0.1);
  // The fill's source runs a block late, so it ends in the fourth buffer; a block later the
  // output's reverb is the whole of it.
  const size_t settled = 5 * 480 * 6;
  for (size_t i = settled; i < fill.size(); ++i) ASSERT_EQ(fill[i], noFill[i]) << "frame " << i / 6;
  EXPECT_GT(largest(fill, dry, settled, fill.size()), 0.1);
}

TEST_F(SysFxRenderLocal, TheReverbComingBackDuringPlaybackReplaysNothingFromBefore) {
  // A tone with the reverb on, then the reverb (or the stage it runs on) switched away during two
  // seconds of silence or of a pause, then back on silence: what comes out then is the reverb's
  // fresh start, not the block it held when it stopped.
  struct tCase {
    const char* pszName;
    UINT32 nOut;
    const PROPERTYKEY* pKey;  // switched off and on again
    DWORD dwOn, dwOff;
    APO_BUFFER_FLAGS gap;
  } const cases[] = {
      {"environment", 2, &PKEY_Env_EnableVolume, 0x80000000u, 0, BUFFER_VALID},
      {"environment, over a pause", 2, &PKEY_Env_EnableVolume, 0x80000000u, 0, BUFFER_SILENT},
      {"surround fill", 6, &PKEY_SysFx_LfxValueA, 1, 0, BUFFER_VALID},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    DescribeEndpoint(kRender, kOtherDevice, kFormFactorHeadphones, 48000, c.nOut);
    ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_Env_EnableVolume, 0x80000000u), S_OK);
    ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_LfxValueA, c.pKey == &PKEY_SysFx_LfxValueA ? 1 : 0), S_OK);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    ASSERT_EQ(engine.Lock(2, c.nOut, 48000, 480), S_OK);
    std::vector<float> tone(480 * 2), silence(480 * 2, 0.0f), out(480 * c.nOut);
    for (size_t f = 0; f < 480; ++f) tone[2 * f] = tone[2 * f + 1] = 0.3f * std::sin(2 * M_PI * 1000.0 * f / 48000.0);
    for (int b = 0; b < 10; ++b) engine.Process(tone.data(), out.data(), 1);
    const auto loudest = [&] {
      float m = 0.0f;
      for (float y : out) m = std::max(m, std::fabs(y));
      return m;
    };
    EXPECT_GT(loudest(), 0.1f);
    ASSERT_EQ(SimSetEndpointDword(kRender, true, *c.pKey, c.dwOff), S_OK);
    SimWaitForNotifications();
    for (int b = 0; b < 200; ++b) engine.Process(silence.data(), out.data(), 1, c.gap);
    ASSERT_EQ(SimSetEndpointDword(kRender, true, *c.pKey, c.dwOn), S_OK);
    SimWaitForNotifications();
    for (int b = 0; b < 3; ++b) {
      engine.Process(silence.data(), out.data(), 1);
      EXPECT_LT(loudest(), 0.01f) << "buffer " << b;
    }
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
}
