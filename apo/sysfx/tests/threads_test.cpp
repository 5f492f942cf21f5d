// Settings written from another thread about a thousand times a second while ten seconds of audio
// run through the headset's graph (the local object hosting Fyndel, then the global object): the
// real-time thread makes no allocation, takes no lock and touches no file, hosted objects included.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "effect_keys/effect_keys.h"
#include "sysfx_fixture.h"

namespace {

using SysFxThreads = SysFxTest;

// Writes a rotating set of followed keys, a thousand per second of audio played (the audio runs
// faster than real time here); returns how many it wrote.
class CKeyWriter {
 public:
  CKeyWriter(const char16_t* pszEndpoint, std::vector<std::pair<const PROPERTYKEY*, DWORD>> keys)
      : endpoint(pszEndpoint), values(std::move(keys)), thread([this] { Run(); }) {}
  ~CKeyWriter() { Stop(); }
  // The audio has advanced by this many milliseconds: the writes due are made while it goes on.
  void Played(int ms) {
    nAllowed += ms;
    if (nAllowed.load() - ms > nWritten.load()) {
      // A loaded machine: let the writer catch up with the previous step before the next.
      while (!bStop && nWritten.load() < nAllowed.load() - ms) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  int Stop() {
    bStop = true;
    if (thread.joinable()) thread.join();
    return nWritten;
  }

 private:
  void Run() {
    for (size_t i = 0; !bStop;) {
      if (nWritten >= nAllowed.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      const auto& [key, value] = values[i % values.size()];
      SimSetEndpointDword(endpoint, true, *key, (i & 1) ? value : 0);
      ++nWritten;
      ++i;
    }
  }
  const char16_t* endpoint;
  std::vector<std::pair<const PROPERTYKEY*, DWORD>> values;
  std::atomic<bool> bStop{false};
  std::atomic<int> nAllowed{0};
  std::atomic<int> nWritten{0};
  std::thread thread;
};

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
  std::vector<UINT32> frames;
  for (size_t n = 0; n < 4800;) {
    UINT32 f = static_cast<UINT32>(std::min<size_t>(480 - (frames.size() % 3) * 39, 4800 - n));
    frames.push_back(f);
    n += f;
  }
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

TEST_F(SysFxThreads, CaptureObjectsUnderSettingChanges) {
  UseBrantelDouble()->dwFlags = 0x10;
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_1);
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_2);
  RegisterOutside(CLSID_HOSTED_DMIC_APO);
  for (const CLSID* clsid : {&CLSID_ZarvoSysFxRecLFX, &CLSID_ZarvoSysFxDMICLFX}) {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*clsid, kCapture), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
    CKeyWriter writer(kCapture, {{&PKEY_SysFx_RecValue, 1}, {&PKEY_SysFx_RecFrameScale, 0x80000003},
                                 {&PKEY_SysFx_MicValue, 1}, {&PKEY_Eq_Bands3to6, 0x1E1E1E1E}});
    for (int step = 0; step < 30; ++step) {
      engine.Process(nullptr, nullptr, 10);
      writer.Played(100);
    }
    writer.Stop();
    tThreadCounts counts = engine.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
    EXPECT_EQ(engine.Unlock(), S_OK);
  }
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_2).nProcessedUnlocked, 0);
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_2).nCalledOnWrongThread, 0);
}

}  // namespace
