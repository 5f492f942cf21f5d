// The two microphone-path objects' own chains: the capture object's filter, gain and equaliser on
// mono, stereo and wider streams, and the digital microphone's gains with and without Brantel.
// The fixed filter's agreement with scipy is the render harness's test (capture path).
#include <algorithm>
#include <cmath>

#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/sim.h"

namespace {

using SysFxCapture = SysFxTest;

float Held(float v, float limit) { return std::max(-limit, std::min(limit, v)); }

// The capture filter as stated: w = x - 0.99169 w1 - 0.25732 w2, y = 1.5134 w + 0.74591 w1 -
// 0.01019 w2, clipped to -1..1; in double, per channel of interleaved stereo.
std::vector<float> StatedCaptureFilter(const std::vector<float>& x) {
  std::vector<float> y(x.size());
  double w[2][2] = {};
  for (size_t i = 0; i < x.size(); ++i) {
    double* s = w[i % 2];
    const double v = x[i] - 0.99169 * s[0] - 0.25732 * s[1];
    y[i] = static_cast<float>(std::clamp(1.5134 * v + 0.74591 * s[0] - 0.01019 * s[1], -1.0, 1.0));
    s[1] = s[0];
    s[0] = v;
  }
  return y;
}

// A signal of nFrames frames whose samples reach past 0.8 after a gain of 8.
std::vector<float> Signal(size_t nFrames, UINT32 nChannels) {
  std::vector<float> v(nFrames * nChannels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.0123f * static_cast<float>(i)) + (i % 2 ? 0.05f : -0.02f);
  return v;
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

// The object on the capture endpoint with these keys, locked at the given channels and rate; the
// output of nBuffers buffers of the signal.
std::vector<float> Capture(const CLSID& clsid, std::vector<std::pair<const PROPERTYKEY*, DWORD>> keys, UINT32 nChannels,
                           UINT32 nRate, size_t nBuffers, std::vector<float>* pIn = nullptr, CSimAudioEngine* pEngine = nullptr) {
  for (const auto& [key, value] : keys) SimSetEndpointDword(kCapture, true, *key, value);
  SimWaitForNotifications();
  CSimAudioEngine local;
  CSimAudioEngine& engine = pEngine != nullptr ? *pEngine : local;
  EXPECT_EQ(engine.Create(clsid, kCapture), S_OK);
  EXPECT_EQ(engine.Lock(nChannels, nChannels, nRate), S_OK);
  std::vector<float> in = Signal(engine.FramesPerBuffer() * nBuffers, nChannels), out(in.size(), -9.0f);
  engine.Process(in.data(), out.data(), nBuffers);
  tThreadCounts counts = engine.RealTimeCounts();
  EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
  if (pIn != nullptr) *pIn = in;
  return out;
}

// Each sample of every frame, whatever the channel count; the stereo filter only on stereo at
// 48000 or 44100 Hz, the input copied otherwise.
TEST_F(SysFxCapture, FilterAndGainFollowTheStreamsChannelsAndRate) {
  const DWORD kScale3 = 0x80000003;  // x 8, held to 0.8
  struct tCase {
    UINT32 channels, rate;
    DWORD filter, scale;
    bool bFiltered;
  } const cases[] = {
      {1, 48000, 1, kScale3, false}, {2, 48000, 0, kScale3, false}, {6, 48000, 0, kScale3, false},
      {2, 32000, 1, 0, false},       {2, 44100, 1, 0, true},        {2, 48000, 1, kScale3, true},
      {8, 96000, 1, 0x80000005, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << ", filter " << c.filter << ", scale "
                                    << std::hex << c.scale);
    std::vector<float> in;
    std::vector<float> out = Capture(CLSID_ZarvoSysFxRecLFX, {{&PKEY_SysFx_RecValue, c.filter}, {&PKEY_SysFx_RecFrameScale, c.scale}},
                                     c.channels, c.rate, 3, &in);
    std::vector<float> want = c.bFiltered ? StatedCaptureFilter(in) : in;
    const float factor = (c.scale & 0x80000000u) ? static_cast<float>(1 << std::min<DWORD>(c.scale & 15, 5)) : 1.0f;
    if (factor > 1.0f) {
      for (float& v : want) v = Held(factor * v, 0.8f);
    }
    ExpectNear(out, want, 1e-6f);
  }
}

TEST_F(SysFxCapture, GainOfTwoToTheThirdReachesTheLimit) {
  SimSetEndpointDword(kCapture, true, PKEY_SysFx_RecFrameScale, 0x80000003);
  SimWaitForNotifications();
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxRecLFX, kCapture), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  std::vector<float> in(engine.FramesPerBuffer() * 2), out(in.size());
  for (size_t i = 0; i < in.size(); i += 2) {
    in[i] = 0.05f;
    in[i + 1] = -0.2f;
  }
  engine.Process(in.data(), out.data(), 1);
  EXPECT_EQ(out[0], 0.4f);
  EXPECT_EQ(out[1], -0.8f);
  EXPECT_EQ(out[out.size() - 1], -0.8f);
}

// A flat equaliser delays each channel by 16 samples: it is designed for the stream's channels at
// each lock (a mono stream after a stereo one runs one ring), and a change made while audio runs
// applies from the next buffer.
TEST_F(SysFxCapture, EqualiserFollowsLocksAndLiveChanges) {
  const DWORD kFlatOn = 0x80141414, kFlatOff = 0x00141414;
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands3to6, 0x14141414);
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands7to9, 0x00141414);
  const auto delayed = [](const std::vector<float>& in, UINT32 channels) {
    std::vector<float> want(in.size(), 0.0f);
    std::copy(in.begin(), in.end() - 16 * channels, want.begin() + 16 * channels);
    return want;
  };
  const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
  CSimAudioEngine engine;
  std::vector<float> in;
  std::vector<float> out = Capture(CLSID_ZarvoSysFxRecLFX, {{&PKEY_Eq_Bands0to2, kFlatOn}}, 2, 48000, 2, &in, &engine);
  EXPECT_EQ(out, delayed(in, 2));
  for (UINT32 channels : {1u, 6u, 2u}) {
    SCOPED_TRACE(channels);
    ASSERT_EQ(engine.Unlock(), S_OK);
    ASSERT_EQ(engine.Lock(channels, channels, 44100), S_OK);
    in = Signal(engine.FramesPerBuffer() * 2, channels);
    out.assign(in.size(), 0.0f);
    engine.Process(in.data(), out.data(), 2);
    EXPECT_EQ(out, delayed(in, channels));
  }
  // Off while locked, on again from another thread: the next buffer is filtered.
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands0to2, kFlatOff);
  SimWaitForNotifications();
  engine.Process(in.data(), out.data(), 2);
  EXPECT_EQ(out, in);
  ASSERT_EQ(engine.Unlock(), S_OK);
  ASSERT_EQ(engine.Lock(1, 1, 48000), S_OK);
  in = Signal(engine.FramesPerBuffer() * 2, 1);
  out.assign(in.size(), 0.0f);
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands0to2, kFlatOn);
  SimWaitForNotifications();
  engine.Process(in.data(), out.data(), 2);
  EXPECT_EQ(out, delayed(in, 1));
  // At 96000 Hz and above the equaliser is left out.
  ASSERT_EQ(engine.Unlock(), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 96000), S_OK);
  in = Signal(engine.FramesPerBuffer(), 2);
  out.assign(in.size(), 0.0f);
  engine.Process(in.data(), out.data(), 1);
  EXPECT_EQ(out, in);
  EXPECT_EQ(engine.RealTimeCounts().nAllocations + engine.RealTimeCounts().nLocks, 0u);
  ASSERT_EQ(engine.Unlock(), S_OK);
  engine.Release();
  // Every equaliser buffer went back to the real-time allocator.
  const tSimRtAllocatorCounts after = SimRtAllocatorCounts();
  EXPECT_EQ(after.nAllocations - before.nAllocations, after.nFrees - before.nFrees);
}

// An equaliser whose memory cannot be had is left out, never silence, and is designed at the next
// change; nothing it took is kept.
TEST_F(SysFxCapture, EqualiserWithoutMemoryIsLeftOut) {
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands0to2, 0x80141414);
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands3to6, 0x14141414);
  SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands7to9, 0x00141414);
  SimWaitForNotifications();
  const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
  // The allocations of a design, counted on one that succeeds.
  uint64_t nDesign = 0;
  {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxRecLFX, kCapture), S_OK);
    const uint64_t start = SimRtAllocatorCounts().nAllocations;
    ASSERT_EQ(engine.Lock(1, 1, 48000), S_OK);
    nDesign = SimRtAllocatorCounts().nAllocations - start;
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
  ASSERT_GT(nDesign, 0u);
  // Each of them failing in turn leaves the equaliser out; past them nothing fails and it runs;
  // last, all of them failing.
  for (uint64_t failing = 0; failing <= nDesign + 1; ++failing) {
    SCOPED_TRACE(failing);
    const bool bAll = failing == nDesign + 1;
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxRecLFX, kCapture), S_OK);
    SimRtAllocatorFail(bAll ? 0 : static_cast<int64_t>(failing), bAll ? 1000 : 1);
    ASSERT_EQ(engine.Lock(1, 1, 48000), S_OK);
    SimRtAllocatorFail(0, 0);
    std::vector<float> in = Signal(engine.FramesPerBuffer(), 1), out(in.size());
    engine.Process(in.data(), out.data(), 1);
    std::vector<float> delayed(in.size(), 0.0f);
    std::copy(in.begin(), in.end() - 16, delayed.begin() + 16);
    EXPECT_EQ(out, failing == nDesign ? delayed : in);
    if (bAll) {
      SimSetEndpointDword(kCapture, true, PKEY_Eq_Bands7to9, 0x00141414);
      SimWaitForNotifications();
      engine.Process(in.data(), out.data(), 1);
      EXPECT_EQ(out, delayed);
    }
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
  const tSimRtAllocatorCounts after = SimRtAllocatorCounts();
  EXPECT_EQ(after.nAllocations - before.nAllocations, after.nFrees - before.nFrees);
}

// With the first hosted object the filter runs in place on its output, then the gain, the second
// hosted object and the equaliser.
TEST_F(SysFxCapture, HostedObjectsAroundTheFilter) {
  UseBrantelDouble()->dwFlags = 0x10;
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_1, DefaultScript(0.125f));
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_2, DefaultScript(0.0625f));
  std::vector<float> in;
  std::vector<float> out = Capture(CLSID_ZarvoSysFxRecLFX, {{&PKEY_SysFx_RecValue, 1}, {&PKEY_SysFx_RecFrameScale, 0x80000001}},
                                   2, 48000, 2, &in);
  std::vector<float> marked = in;
  for (float& v : marked) v += 0.125f;
  std::vector<float> want = StatedCaptureFilter(marked);
  for (float& v : want) v = Held(2.0f * v, 0.8f) + 0.0625f;
  ExpectNear(out, want, 1e-6f);
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_1).nProcess, 2);
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_2).nProcess, 2);
}

// The microphone's channel gains: Brantel's indices into the two tables, the reduction, unity for
// an answer that is missing, failed or out of the tables; mono and stereo.
TEST_F(SysFxCapture, MicrophoneGainsWithAndWithoutBrantel) {
  struct tCase {
    bool bBrantel;
    int iResult;
    int aiIndex[3];
    DWORD dwReduction;
    UINT32 channels;
    float a, b;  // the expected factors of channels 0 and 1
  } const cases[] = {
      {false, 0, {0, 0, 0}, 0, 2, 1.0f, 1.0f},
      {false, 0, {0, 0, 0}, 1, 1, 0.078125f, 0.078125f},
      {true, 0, {16, 16, 0}, 0, 2, 1.0f, 1.0f},
      {true, 0, {16, 16, 0}, 7, 2, 0.078125f, 0.078125f},
      {true, 0, {0, 16, 0}, 0, 2, 0.0f, 1.0f},
      {true, 0, {3, 4, 1}, 0, 2, 3.16227f * 0.22265f, 3.16227f * 0.25f},
      {true, 0, {16, 10, 2}, 1, 2, 10.0f * 0.078125f, 10.0f * 0.5f * 0.078125f},
      {true, 0, {16, 16, 3}, 1, 2, 1.0f, 1.0f},
      {true, 0, {12, 16, 1}, 0, 1, 3.16227f * 0.63281f, 0.0f},
      {true, 1, {0, 0, 0}, 0, 2, 1.0f, 1.0f},
      {true, 0, {17, 3, 0}, 0, 2, 1.0f, 1.0f},
      {true, 0, {3, 3, -1}, 0, 2, 1.0f, 1.0f},
      {true, 0, {3, 3, 4}, 0, 2, 1.0f, 1.0f},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Brantel " << c.bBrantel << " result " << c.iResult << " indices " << c.aiIndex[0]
                                    << "," << c.aiIndex[1] << "," << c.aiIndex[2] << " reduction " << c.dwReduction << ", "
                                    << c.channels << " channels");
    SimSetLibraryPath(u"Brantel.dll", "");
    if (c.bBrantel) {
      tTestLibraryState* brantel = UseBrantelDouble();
      brantel->iGainResult = c.iResult;
      std::copy(c.aiIndex, c.aiIndex + 3, brantel->aiGainIndex);
    }
    std::vector<float> in;
    std::vector<float> out = Capture(CLSID_ZarvoSysFxDMICLFX, {{&PKEY_SysFx_MicValue, c.dwReduction}}, c.channels, 48000, 2, &in);
    std::vector<float> want = in;
    for (size_t i = 0; i < want.size(); ++i) want[i] = Held((i % c.channels == 0 ? c.a : c.b) * want[i], 0.8f);
    ExpectNear(out, want, 1e-6f);
  }
}

// The gain query runs on the real-time thread, at the first buffer and then every 150; a change of
// the reduction silences the microphone for exactly 100 buffers, after which a query restores it.
TEST_F(SysFxCapture, MicrophoneQueriesOnTheRealTimeThreadAndFallsSilentAfterAChange) {
  tTestLibraryState* brantel = UseBrantelDouble();
  brantel->aiGainIndex[1] = 11;  // left 1.0, right 0.5625, boost 1.0
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDMICLFX, kCapture), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  const size_t n = engine.FramesPerBuffer();
  std::vector<float> in = Signal(n, 2), out(in.size());
  // Buffer by buffer: how many queries so far, and whether the buffer was silent.
  const auto buffer = [&] {
    engine.Process(in.data(), out.data(), 1);
    return std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
  };
  EXPECT_FALSE(buffer());
  EXPECT_EQ(brantel->nGainCalls, 1);
  EXPECT_EQ(brantel->gainThread, engine.RealTimeThreadId());
  EXPECT_NEAR(out[1], Held(0.5625f * in[1], 0.8f), 1e-7f);
  for (int i = 0; i < 149; ++i) buffer();
  EXPECT_EQ(brantel->nGainCalls, 1);
  buffer();
  EXPECT_EQ(brantel->nGainCalls, 2);
  SimSetEndpointDword(kCapture, true, PKEY_SysFx_MicValue, 0);
  SimWaitForNotifications();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(buffer()) << "buffer " << i << " after the change";
  EXPECT_EQ(brantel->nGainCalls, 2);
  EXPECT_FALSE(buffer());
  EXPECT_EQ(brantel->nGainCalls, 3);
  EXPECT_EQ(brantel->gainThread, engine.RealTimeThreadId());
  EXPECT_NEAR(out[0], in[0], 1e-7f);
  tThreadCounts counts = engine.RealTimeCounts();
  EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
}

}  // namespace
