// Settings written from another thread about a thousand times a second while ten seconds of audio
// run through the headset's graph (the local object hosting Fyndel, then the global object): the
// real-time thread makes no allocation, takes no lock and touches no file, hosted objects included.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "apo/sysfx/tests/key_writer.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"

namespace {

using SysFxThreads = SysFxTest;

// Buffers of 480, 441 and 402 frames in turn, 100 ms of them.
std::vector<UINT32> VaryingFrames(size_t nTotal) {
  std::vector<UINT32> frames;
  for (size_t n = 0; n < nTotal;) {
    UINT32 f = static_cast<UINT32>(std::min<size_t>(480 - (frames.size() % 3) * 39, nTotal - n));
    frames.push_back(f);
    n += f;
  }
  return frames;
}

TEST_F(SysFxThreads, RenderGraphUnderSettingChanges) {
  DescribeEndpoint(kRender, u"USB\\VID_1B7E&PID_2707&MI_00", 3);
  CSimAudioGraph graph;
  ASSERT_EQ(graph.Create(CLSID_ZarvoSysFxLFX, CLSID_ZarvoSysFxGFX, kRender), S_OK);
  ASSERT_EQ(graph.Lock(2, 2, 48000, 480), S_OK);
  CKeyWriter writer(kRender, {{&PKEY_Headphone_Surround, 1},
                              {&PKEY_Headphone_Upmix, 0x0101},
                              {&PKEY_Headphone_BassEnhance, 0x0401},
                              {&PKEY_SysFx_SpeakerOption, 1},
                              {&PKEY_Eq_Bands0to2, 0x80141E14},
                              {&PKEY_MatrixDecoder_Config, 0x80600730},
                              {&PKEY_SysFx_PitchShift, 0x80000010}});
  // Ten seconds of buffers of varying length (480, 441, 402 frames), 100 ms at a time.
  std::vector<float> in = Ramp(4800, 2), out(in.size());
  const std::vector<UINT32> frames = VaryingFrames(4800);
  for (int step = 0; step < 100; ++step) {
    graph.Process(in.data(), out.data(), frames.data(), frames.size());
    writer.Played(100);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
  }
  EXPECT_GE(writer.Stop(), 9900);
  tThreadCounts counts = graph.RealTimeCounts();
  EXPECT_EQ(counts.nAllocations, 0u);
  EXPECT_EQ(counts.nLocks, 0u);
  EXPECT_EQ(counts.nFileOperations, 0u);
  EXPECT_EQ(graph.Unlock(), S_OK);
  graph.Release();
}

// The render local object's own chain on a six-channel device and on a virtual-speaker device,
// every stage switched on and off and its settings changed while the audio runs.
// A format question that gives up a hosted object while the stream runs: it is marked on the
// configuration thread while the real-time thread tests the mark, and released only at the unlock.
TEST_F(SysFxThreads, FormatQuestionGivesUpAHostedObjectWhileStreaming) {
  UseHalvexDouble()->dwFlags = 0x400;
  tTestApoScript script = DefaultScript();
  RegisterOutside(CLSID_HOSTED_LFX_APO_1, script);
  DescribeEndpoint(kRender, nullptr, 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  script.hrFormat = APOERR_FORMAT_NOT_SUPPORTED;
  RegisterOutside(CLSID_HOSTED_LFX_APO_1, script);
  std::vector<float> in = Ramp(engine.FramesPerBuffer(), 2), out(in.size());
  std::atomic<bool> bStop{false};
  std::thread stream([&] {
    while (!bStop.load()) engine.Process(in.data(), out.data(), 1);
  });
  // Streaming for a while first; asking the double for its counts here would order the two threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  WAVEFORMATEXTENSIBLE answer;
  engine.AskInputFormat(&stereo.Format, &stereo.Format, &answer);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bStop.store(true);
  stream.join();
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nDestroyed, 0);
  // Still locked, no longer run.
  engine.Process(in.data(), out.data(), 1);
  EXPECT_EQ(out, in);
  EXPECT_EQ(engine.Unlock(), S_OK);
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nDestroyed, 1);
}

// Initialize again and again while the stream runs: the real-time thread keeps seeing whole words
// and the flags, endpoint facts and latches in force, so every buffer comes out as before.
TEST_F(SysFxThreads, SecondInitializeWhileStreaming) {
  UseHalvexDouble()->dwFlags = 0x8;   // the local object's fold-down of 5.1
  UseBrantelDouble()->dwFlags = 0x8;  // the digital-output objects' chain gate
  DescribeEndpoint(kRender, u"USB\\VID_0001&PID_0002", 1, 48000, 2);
  for (const tSysFxClass& c : kSysFxClasses) {
    SCOPED_TRACE(c.pszName);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
    const UINT32 nIn = c.pclsid == &CLSID_ZarvoSysFxLFX ? 6 : 2;
    ASSERT_EQ(engine.Lock(nIn, c.nOutChannels, 48000, 480), S_OK);
    const std::vector<float> in = Ramp(480, nIn);
    std::vector<float> reference(480 * c.nOutChannels), out(reference.size());
    engine.Process(in.data(), reference.data(), 1);
    std::atomic<bool> bStop{false};
    std::atomic<int> nDiffering{0};
    std::thread stream([&] {
      while (!bStop.load()) {
        engine.Process(in.data(), out.data(), 1);
        if (out != reference) ++nDiffering;
      }
    });
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(InitializeAgain(engine.Object(), c.pszEndpoint), S_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bStop.store(true);
    stream.join();
    EXPECT_EQ(nDiffering.load(), 0);
    tThreadCounts counts = engine.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
    EXPECT_EQ(engine.Unlock(), S_OK);
  }
}

// A second Initialize that finds another device layout (stereo, then 5.1, and back) while a stereo
// stream runs through the global object with its up-mix and module chain on: each buffer acts on
// one reading of the layout, so nothing is written past the stereo frames it was given.
TEST_F(SysFxThreads, ADeviceLayoutChangingUnderTheStreamIsReadOncePerBuffer) {
  constexpr const char16_t* kSixChannelEndpoint = u"{0.0.0.00000000}.{sysfx-render-5.1}";
  constexpr UINT32 kFrames = 480, kGuard = 16;
  UseHalvexDouble()->dwFlags = 0x8;  // the module chain may run
  ASSERT_EQ(SimAddEndpoint(kSixChannelEndpoint, eRender, u"Speakers"), S_OK);
  DescribeEndpoint(kRender, nullptr, 1, 48000, 2);
  DescribeEndpoint(kSixChannelEndpoint, nullptr, 1, 48000, 6);
  for (const char16_t* endpoint : {kRender, kSixChannelEndpoint}) {
    ASSERT_EQ(SimSetEndpointDword(endpoint, true, PKEY_PostChain_Stage6, 0x8000040Au), S_OK);
    ASSERT_EQ(SimSetEndpointDword(endpoint, true, PKEY_MatrixDecoder_Config, 0x80600730u), S_OK);
    ASSERT_EQ(SimSetEndpointDword(endpoint, false, PKEY_AudioEndpoint_PhysicalSpeakers, 0x3), S_OK);
  }
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, kFrames), S_OK);
  IAudioProcessingObjectRT* rt = nullptr;
  ASSERT_EQ(engine.Object()->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
  const std::vector<float> in = Ramp(kFrames, 2);
  std::atomic<bool> bStop{false};
  std::atomic<int> nBuffers{0}, nOverrun{0};
  std::thread stream([&] {
    CSimThreadRole realTime(kThreadRealTime);
    std::vector<float> out(kFrames * 2 + kGuard);
    while (!bStop.load()) {
      std::fill(out.begin(), out.end(), -7.0f);
      APO_CONNECTION_PROPERTY i = {reinterpret_cast<UINT_PTR>(in.data()), kFrames, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY o = {reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY* ins[1] = {&i};
      APO_CONNECTION_PROPERTY* outs[1] = {&o};
      rt->APOProcess(1, ins, 1, outs);
      if (std::any_of(out.begin() + kFrames * 2, out.end(), [](float x) { return x != -7.0f; })) ++nOverrun;
      ++nBuffers;
    }
  });
  for (int i = 0; nBuffers.load() < 3000; ++i) {
    EXPECT_EQ(InitializeAgain(engine.Object(), (i & 1) != 0 ? kSixChannelEndpoint : kRender), S_OK);
  }
  bStop.store(true);
  stream.join();
  rt->Release();
  EXPECT_EQ(nOverrun.load(), 0);
  EXPECT_EQ(engine.Unlock(), S_OK);
}

TEST_F(SysFxThreads, RenderLocalChainUnderSettingChanges) {
  for (UINT32 channels : {6u, 2u}) {
    SCOPED_TRACE(channels);
    if (channels == 2) UseHalvexDouble()->dwFlags = 0x8;
    DescribeEndpoint(kRender, u"USB\\VID_1234&PID_0001", 3, 48000, channels);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    ASSERT_EQ(engine.Lock(6, channels, 48000, 480), S_OK);
    CKeyWriter writer(kRender, {{&PKEY_Eq_Bands0to2, 0x80141E14}, {&PKEY_Eq_Bands7to9, 0x001A1A1A},
                                {&PKEY_Env_EnableVolume, 0x80000000}, {&PKEY_Env_DryWet, 0x3A983A98},
                                {&PKEY_Tyvorn_Config, 0x80000000}, {&PKEY_SysFx_PitchShift, 0x88000009},
                                {&PKEY_SysFx_LfxValueD, 1}, {&PKEY_SysFx_BandSetEnable, 1},
                                {&PKEY_SysFx_BandSetA, 0x00102030}, {&PKEY_SysFx_Filter, 0xC0030064},
                                {&PKEY_SysFx_LfxValueA, 1}, {&PKEY_SysFx_VirtualSpeaker, 0x80000300},
                                {&PKEY_MatrixDecoder_Config, 0x00600730}, {&PKEY_SysFx_LfxValueB, 1}});
    std::vector<float> in = Ramp(4800, 6), out(4800 * channels);
    for (int step = 0; step < 20; ++step) {
      engine.Process(in.data(), out.data(), 10);
      writer.Played(100);
      for (float x : out) ASSERT_TRUE(std::isfinite(x));
    }
    writer.Stop();
    tThreadCounts counts = engine.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
    EXPECT_EQ(engine.Unlock(), S_OK);
  }
}

TEST_F(SysFxThreads, CaptureObjectsUnderSettingChanges) {
  UseBrantelDouble()->dwFlags = 0x10;
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_1);
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_2);
  RegisterOutside(CLSID_HOSTED_DMIC_APO);
  // The equaliser switched on and off (designed on the notification thread while audio runs),
  // the microphone's gains asked of Brantel on the real-time thread; stereo, then mono.
  for (const CLSID* clsid : {&CLSID_ZarvoSysFxRecLFX, &CLSID_ZarvoSysFxDMICLFX}) {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*clsid, kCapture), S_OK);
    for (UINT32 channels : {2u, 1u}) {
      ASSERT_EQ(engine.Lock(channels, channels, 48000), S_OK);
      CKeyWriter writer(kCapture, {{&PKEY_SysFx_RecValue, 1}, {&PKEY_SysFx_RecFrameScale, 0x80000003},
                                   {&PKEY_SysFx_MicValue, 1}, {&PKEY_Eq_Bands0to2, 0x80141E14},
                                   {&PKEY_Eq_Bands3to6, 0x1E1E1E1E}});
      std::vector<float> in = Ramp(480 * 10, channels), out(in.size());
      for (int step = 0; step < 30; ++step) {
        engine.Process(in.data(), out.data(), 10);
        writer.Played(100);
        for (float x : out) ASSERT_TRUE(std::isfinite(x));
      }
      writer.Stop();
      EXPECT_EQ(engine.Unlock(), S_OK);
    }
    tThreadCounts counts = engine.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
  }
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_2).nProcessedUnlocked, 0);
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_2).nCalledOnWrongThread, 0);
}

TEST_F(SysFxThreads, DigitalOutputUnderSettingChanges) {
  UseBrantelDouble()->dwFlags = 0x8;  // the module chain may run on the stereo output
  WAVEFORMATEXTENSIBLE carrier = CSimAudioEngine::FloatFormat(2, 48000);
  carrier.Format.wBitsPerSample = carrier.Samples.wValidBitsPerSample = 16;
  carrier.Format.nBlockAlign = 4;
  carrier.SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  // 7.1 onto the carrier (the decoder switched on and off), and 5.1 onto stereo PCM through the chain.
  for (const bool bCarrier : {true, false}) {
    SCOPED_TRACE(bCarrier ? "carrier" : "stereo");
    CSimAudioGraph graph;
    ASSERT_EQ(graph.Create(CLSID_ZarvoSysFxDOutLFX, CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
    const UINT32 nIn = bCarrier ? 8 : 6;
    ASSERT_EQ(graph.Lock(nIn, nIn, 48000, 480, bCarrier ? &carrier : &stereo), S_OK);
    CKeyWriter writer(kRender, {{&PKEY_MatrixDecoder_Config, 0x80600730},
                                {&PKEY_PostChain_Stage6, 0x8000020A},
                                {&PKEY_PostChain_Stage2, 0x80000001},
                                {&PKEY_SysFx_GfxMode, 0x80000002},
                                {&PKEY_SysFx_VirtualSpeaker, 0x80000000},
                                {&PKEY_Tyvorn_Config, 0x80000000}});
    std::vector<float> in(4800 * nIn, 0.0f);
    for (size_t f = 0; f < 4800; ++f) {
      in[f * nIn] = 0.3f * static_cast<float>(std::sin(0.05 * f));
      in[f * nIn + 1] = 0.3f * static_cast<float>(std::cos(0.03 * f));
    }
    std::vector<float> out(4800 * nIn);
    const std::vector<UINT32> frames = VaryingFrames(4800);
    for (int step = 0; step < 50; ++step) {
      graph.Process(in.data(), out.data(), frames.data(), frames.size());
      writer.Played(100);
    }
    EXPECT_GE(writer.Stop(), 4900);
    tThreadCounts counts = graph.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
    EXPECT_EQ(graph.Unlock(), S_OK);
    graph.Release();
  }
}

}  // namespace
