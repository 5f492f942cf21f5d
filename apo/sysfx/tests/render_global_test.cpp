// The render global-effects object's chain on a speakers endpoint: the speaker-equaliser table of
// the driver's class key found through the audio interfaces, the biquad coefficients of the locked
// rate, the up-mix of stereo content until surround content arrives (its values against the
// decoder's model are the reference test's), the silencing of missing speakers, the module chain at
// any buffer size, and what the real-time thread and the real-time allocator see.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <setupapi.h>
#include "apo/sysfx/sysfx_objects.h"
#include "apo/sysfx/tests/key_writer.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/rt_allocator.h"
#include "platform/base/sim.h"
#include "platform/hid/sim.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD kUpmixOn = 0x80600730;  // enable, iMode 3, iParamA 7, iParamB 3

void SetItem(const char* side, int k, const sysfx::tSpeakerEqItem& item) {
  const char* fields[5] = {"bEnable", "iType", "iCerterFreq", "iBandWidth", "iGainDB"};
  const int32_t values[5] = {item.bEnable, item.iType, item.iCerterFreq, item.iBandWidth, item.iGainDB};
  for (int i = 0; i < 5; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "EQ_%s_%d_%s", side, k, fields[i]);
    std::u16string wide(name, name + std::strlen(name));
    SetDriverCapsDword(wide.c_str(), static_cast<DWORD>(values[i]));
  }
}

// A biquad coefficient value: N sections per channel of b0 b1 b2 a0 a1 a2.
std::vector<uint8_t> BiquadBlob(const std::vector<std::array<double, 6>>& left, const std::vector<std::array<double, 6>>& right) {
  std::vector<uint8_t> blob(8 + 48 * (left.size() + right.size()));
  const uint32_t n = static_cast<uint32_t>(left.size());
  std::memcpy(blob.data(), &n, 4);
  size_t at = 8;
  for (const auto* side : {&left, &right}) {
    for (const auto& record : *side) {
      std::memcpy(blob.data() + at, record.data(), 48);
      at += 48;
    }
  }
  return blob;
}
std::vector<uint8_t> GainBlob(double left, double right) { return BiquadBlob({{left, 0, 0, 1, 0, 0}}, {{right, 0, 0, 1, 0, 0}}); }

class RenderGlobalTest : public SysFxTest {
 protected:
  void SetUp() override {
    SysFxTest::SetUp();
    ASSERT_EQ(SimAddEndpoint(kSpeakers, eRender, u"Speakers"), S_OK);
    // Halvex reports nothing plugged and the flags a test sets.
    halvex = UseHalvexDouble();
    halvex->bPlugged = 0;
  }
  void TearDown() override {
    SimRemoveAllDeviceInterfaces();
    SysFxTest::TearDown();
  }
  void Speakers(UINT32 rate, UINT32 channels, DWORD mask = 0, DWORD physical = 0) {
    DescribeEndpoint(kSpeakers, nullptr, 1, rate, channels);
    if (mask != 0) {
      WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(channels, rate);
      device.dwChannelMask = mask;
      ASSERT_EQ(SimSetEndpointBlob(kSpeakers, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device), S_OK);
    }
    if (physical != 0) {
      ASSERT_EQ(SimSetEndpointDword(kSpeakers, false, PKEY_AudioEndpoint_PhysicalSpeakers, physical), S_OK);
    }
  }
  void Key(const PROPERTYKEY& key, DWORD value) { ASSERT_EQ(SimSetEndpointDword(kSpeakers, true, key, value), S_OK); }
  void Blob(const PROPERTYKEY& key, const std::vector<uint8_t>& blob) {
    ASSERT_EQ(SimSetEndpointBlob(kSpeakers, true, key, blob.data(), blob.size()), S_OK);
  }
  void ExpectRealTimeClean(const CSimAudioEngine& engine) {
    const tThreadCounts counts = engine.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations, 0u);
    EXPECT_EQ(counts.nLocks, 0u);
    EXPECT_EQ(counts.nFileOperations, 0u);
  }
  tTestLibraryState* halvex = nullptr;
};

// --- the speaker-equaliser table of the driver's class key ---

TEST_F(RenderGlobalTest, DriverCapsKeyOfTheFirstMatchingInterface) {
  WCHAR key[1024];
  // Nothing present, then a device of another path, then ours (in other case), then another of ours.
  EXPECT_EQ(CZarvoSysFxGFX::FindDriverCapsKey(u"\\\\?\\USB#VID_1B7E&PID_2707", key), 0);
  SimAddDeviceInterface(KSCATEGORY_AUDIO, u"\\\\?\\usb#vid_0d8c&pid_000c#5&1&0&0000#{6994ad04}\\global",
                        u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0001");
  SimAddDeviceInterface(GUID_NULL, kInterfacePath, u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0009");
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0005");
  ASSERT_EQ(CZarvoSysFxGFX::FindDriverCapsKey(u"\\\\?\\USB#VID_1B7E&PID_2707&MI_00", key), 1);
  EXPECT_EQ(std::u16string(key), kDriverCaps);
  EXPECT_EQ(CZarvoSysFxGFX::FindDriverCapsKey(u"\\\\?\\USB#VID_1B7E&PID_2707&MI_00#6&2c3d1a&0&0000#{6994ad04-93ef-11d0-"
                                              u"a3cc-00a0c9223196}\\global\\more",
                                              key),
            0);
  // The first match without a driver key ends the search.
  SimRemoveAllDeviceInterfaces();
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, u"");
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
  EXPECT_EQ(CZarvoSysFxGFX::FindDriverCapsKey(u"\\\\?\\usb#vid_1b7e", key), 0);
  EXPECT_EQ(SimHidOutstandingObjects(), 0u);
}

TEST_F(RenderGlobalTest, EqTableReadsEnabledItemsUpToTwelve) {
  SetDriverCapsDword(u"EQ_L_iItemCount", 14);
  for (int k = 0; k < 14; ++k) SetItem("L", k, {1, 2, 100 * (k + 1), 50, k - 6});
  SetItem("L", 3, {0, 1, 500, 60, 3});  // disabled: its other values are not read
  SetDriverCapsDword(u"EQ_L_2_iGainDB", 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverCaps, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"EQ_L_4_iType", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"1"), 4), ERROR_SUCCESS);
  RegDeleteValueW(key, u"EQ_L_5_iBandWidth");
  RegCloseKey(key);
  SetDriverCapsDword(u"EQ_R_iItemCount", 0xFFFFFFFF);
  SetItem("R", 0, {1, 2, 80, 0, 0});

  sysfx::tSpeakerEqTable left, right;
  CZarvoSysFxGFX::ReadEqTable(kDriverCaps, &left, 1);
  CZarvoSysFxGFX::ReadEqTable(kDriverCaps, &right, 0);
  EXPECT_EQ(left.iItemCount, 14);
  for (int k = 0; k < 12; ++k) {
    const sysfx::tSpeakerEqItem& item = left.aItems[k];
    SCOPED_TRACE(k);
    if (k == 3) {
      EXPECT_EQ(item.bEnable, 0);
      EXPECT_EQ(item.iType + item.iCerterFreq + item.iBandWidth + item.iGainDB, 0);
      continue;
    }
    EXPECT_EQ(item.bEnable, 1);
    EXPECT_EQ(item.iType, k == 4 ? 0 : 2);  // a string value reads as 0
    EXPECT_EQ(item.iCerterFreq, 100 * (k + 1));
    EXPECT_EQ(item.iBandWidth, k == 5 ? 0 : 50);
    EXPECT_EQ(item.iGainDB, k == 2 ? 0 : k - 6);
  }
  EXPECT_EQ(right.iItemCount, -1);
  EXPECT_EQ(right.aItems[0].bEnable, 0);  // a negative count reads no item
}

TEST_F(RenderGlobalTest, RegistryTableFollowsTheEndpointsDevice) {
  struct tCase {
    const char* pszName;
    const char16_t* pszEndpoint;
    bool bInterface;
    DWORD dwLeftCount;
    int32_t bPresent;
  } cases[] = {
      {"table of the device", kSpeakers, true, 1, 1},
      {"count 0", kSpeakers, true, 0, 0},
      {"no interface of the device", kSpeakers, false, 1, 0},
      {"endpoint id without a backslash", kRender, true, 1, 0},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    SimRemoveAllDeviceInterfaces();
    if (c.bInterface) SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
    SetDriverCapsDword(u"EQ_L_iItemCount", c.dwLeftCount);
    SetItem("L", 0, {1, 0, 1000, 200, 6});
    DescribeEndpoint(c.pszEndpoint, nullptr, 1);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, c.pszEndpoint), S_OK);
    auto* gfx = static_cast<CZarvoSysFxGFX*>(engine.Object());
    ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
    engine.Process(nullptr, nullptr, 1);
    EXPECT_EQ(gfx->LiveSettings().bSpeakerEqPresent, c.bPresent);
    engine.Release();
  }
}

// --- biquad coefficients under the rate key ---

TEST_F(RenderGlobalTest, BiquadsOfTheLockedRate) {
  Key(PKEY_SysFx_GfxOption, 1);
  Blob(sysfx::BiquadCoefficientKey(44100), GainBlob(0.5, 0.25));
  Blob(sysfx::BiquadCoefficientKey(48000), GainBlob(0.125, 0.0625));
  struct tStep {
    const char* pszName;
    UINT32 nRate;
    const std::vector<uint8_t>* pBlob44100;  // written while locked, when given
    float fLeft, fRight;
  };
  const std::vector<uint8_t> newer = GainBlob(-1.0, 2.0);
  std::vector<uint8_t> shortBlob = GainBlob(0.75, 0.75);
  shortBlob.pop_back();
  const tStep steps[] = {
      {"44.1 kHz lock", 44100, nullptr, 0.5f, 0.25f},
      {"a short value is ignored", 44100, &shortBlob, 0.5f, 0.25f},
      {"a change of the locked rate's key", 44100, &newer, -1.0f, 2.0f},
      {"48 kHz lock", 48000, nullptr, 0.125f, 0.0625f},
      {"another rate's key changes nothing", 48000, &newer, 0.125f, 0.0625f},
  };
  Speakers(48000, 2);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
  for (const tStep& step : steps) {
    SCOPED_TRACE(step.pszName);
    ASSERT_EQ(engine.Lock(2, 2, step.nRate), S_OK);
    if (step.pBlob44100 != nullptr) {
      Blob(sysfx::BiquadCoefficientKey(44100), *step.pBlob44100);
      SimWaitForNotifications();
    }
    const UINT32 n = engine.FramesPerBuffer();
    std::vector<float> in(2 * n, 0.25f), out(in.size());
    engine.Process(in.data(), out.data(), 1);
    EXPECT_NEAR(out[2 * n - 2], std::fmin(1.0f, std::fmax(-1.0f, 0.25f * step.fLeft)), 1e-6);
    EXPECT_NEAR(out[2 * n - 1], std::fmin(1.0f, std::fmax(-1.0f, 0.25f * step.fRight)), 1e-6);
    ASSERT_EQ(engine.Unlock(), S_OK);
  }
  ExpectRealTimeClean(engine);
}

TEST_F(RenderGlobalTest, CorrectionFiltersOnlyOnSpeakers) {
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
  SetDriverCapsDword(u"EQ_L_iItemCount", 1);
  SetItem("L", 0, {1, 0, 1000, 200, 12});
  Blob(sysfx::BiquadCoefficientKey(48000), GainBlob(0.5, 0.5));
  Key(PKEY_SysFx_GfxOption, 1);
  Key(PKEY_SysFx_GfxValue0, 1);
  Key(PKEY_SysFx_GfxValue1, 100);
  struct tCase {
    const char* pszName;
    DWORD dwFormFactor;
    int32_t bPlugged;
    bool bHighPass, bSpeakerFilters;
  } cases[] = {
      {"speakers", 1, 0, true, true},
      {"speakers with headphones plugged", 1, 1, false, true},
      {"headphones", 3, 0, true, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    halvex->bPlugged = c.bPlugged;
    DescribeEndpoint(kSpeakers, nullptr, c.dwFormFactor);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
    // A constant: the high-pass lets none of it through in the end, the biquad halves it, the
    // peaking item leaves it (far below its centre).
    std::vector<float> in(2 * 480 * 50, 0.5f), out(in.size());
    engine.Process(in.data(), out.data(), 50);
    const float last = out[out.size() - 2];
    if (c.bHighPass) {
      EXPECT_NEAR(last, 0.0f, 1e-3);
    } else {
      EXPECT_NEAR(last, c.bSpeakerFilters ? 0.25f : 0.5f, 1e-3);
    }
    EXPECT_EQ(out[1] != 0.5f, c.bHighPass || c.bSpeakerFilters);
    ExpectRealTimeClean(engine);
    engine.Release();
  }
}

// --- the up-mix of stereo content ---

// The decoded values, the gain and the delays against the decoder's Python model, in buffers of
// 480 frames and of mixed sizes, are the reference test's (render_global_reference_test.py).
TEST_F(RenderGlobalTest, StereoContentUpmixedUntilSurroundContentArrives) {
  Speakers(48000, 6);
  Key(PKEY_MatrixDecoder_Config, kUpmixOn);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
  ASSERT_EQ(engine.Lock(6, 6, 48000), S_OK);
  const UINT32 n = 480;
  const size_t nBuffers = 6;
  std::vector<float> in(6 * n * nBuffers, 0.0f), out(in.size());
  for (size_t f = 0; f < n * nBuffers; ++f) {
    in[f * 6] = 0.3f * std::sin(0.013f * f) + 0.1f * std::sin(0.31f * f);
    in[f * 6 + 1] = 0.25f * std::sin(0.017f * f + 1.0f) - 0.1f * std::sin(0.31f * f);
  }
  engine.Process(in.data(), out.data(), nBuffers);
  double surround = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i % 6 >= 2) surround = std::fmax(surround, std::fabs(out[i]));
  }
  EXPECT_GT(surround, 0.01);  // the decoder filled the other channels
  for (size_t ch = 4; ch < 6; ++ch) EXPECT_EQ(out[(n - 1) * 6 + ch], 0.0f);  // the surround pair one buffer late

  // One surround sample switches the up-mix off; stereo content afterwards passes as it is.
  std::vector<float> surroundIn(6 * n, 0.0f), stereo(in.begin(), in.begin() + 6 * n), back(6 * n);
  surroundIn[100 * 6 + 4] = 0.5f;
  engine.Process(surroundIn.data(), back.data(), 1);
  EXPECT_EQ(back, surroundIn);
  for (int i = 0; i < 3; ++i) {
    engine.Process(stereo.data(), back.data(), 1);
    EXPECT_EQ(back, stereo);
  }
  ASSERT_EQ(engine.Unlock(), S_OK);
  ASSERT_EQ(engine.Lock(6, 6, 48000), S_OK);
  engine.Process(stereo.data(), back.data(), 1);
  EXPECT_EQ(back, stereo) << "the content latch lasts the object's life";
  ExpectRealTimeClean(engine);
}

TEST_F(RenderGlobalTest, UpmixOfOddBuffersLagsOneBlock) {
  Speakers(44100, 4, 0x33);
  Key(PKEY_MatrixDecoder_Config, kUpmixOn);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
  ASSERT_EQ(engine.Lock(4, 4, 44100), S_OK);
  std::vector<float> in = Ramp(441 * 6, 4), out(in.size());
  engine.Process(in.data(), out.data(), 6);
  const auto silent = [&](size_t b) {
    for (size_t i = b * 441 * 4; i < (b + 1) * 441 * 4; ++i) {
      if (out[i] != 0.0f) return false;
    }
    return true;
  };
  EXPECT_TRUE(silent(0));
  EXPECT_TRUE(silent(1));  // the first decoded block is held back
  for (size_t b = 2; b < 6; ++b) EXPECT_FALSE(silent(b)) << b;
  ExpectRealTimeClean(engine);
}

TEST_F(RenderGlobalTest, MissingSpeakersSilenced) {
  struct tCase {
    UINT32 nChannels;
    DWORD dwMask, dwPhysical;
    std::vector<int> silent;
  } cases[] = {
      {6, 0x3F, 0x3, {2, 3, 4, 5}},
      {6, 0x3F, 0x0F, {4, 5}},
      {6, 0x3F, 0x3F, {}},
      {8, 0x63F, 0x3F, {6, 7}},
      {4, 0x33, 0x3, {}},  // four channels are never silenced
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.dwPhysical);
    Speakers(48000, c.nChannels, c.dwMask, c.dwPhysical);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    ASSERT_EQ(engine.Lock(c.nChannels, c.nChannels, 48000), S_OK);
    std::vector<float> in = Ramp(480, c.nChannels), out(in.size());
    engine.Process(in.data(), out.data(), 1);
    for (UINT32 ch = 0; ch < c.nChannels; ++ch) {
      const bool bSilent = std::find(c.silent.begin(), c.silent.end(), static_cast<int>(ch)) != c.silent.end();
      EXPECT_EQ(out[479 * c.nChannels + ch], bSilent ? 0.0f : in[479 * c.nChannels + ch]) << ch;
    }
    engine.Release();
  }
}

// A mask without a channel count, or one whose count is not the locked one, gets neither up-mix
// nor silencing, and the filters still run on the locked channels.
TEST_F(RenderGlobalTest, DeviceMaskThatDoesNotDescribeTheStream) {
  Key(PKEY_MatrixDecoder_Config, kUpmixOn);
  Key(PKEY_SysFx_GfxValue0, 1);
  Key(PKEY_SysFx_GfxValue1, 200);
  struct tCase {
    DWORD dwMask;
    UINT32 nLocked;
  } cases[] = {{0x7, 3}, {0x3F, 8}, {0x3F, 4}};
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.dwMask);
    Speakers(48000, c.nLocked, c.dwMask, 0x3);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    ASSERT_EQ(engine.Lock(c.nLocked, c.nLocked, 48000), S_OK);
    std::vector<float> in = Ramp(480 * 3, c.nLocked), out(in.size());
    engine.Process(in.data(), out.data(), 3);
    for (size_t i = 0; i < in.size(); ++i) {
      if (i % c.nLocked >= 2) {
        ASSERT_EQ(out[i], in[i]) << i;
      }
    }
    EXPECT_NE(out[out.size() - c.nLocked], in[in.size() - c.nLocked]);  // high-passed
    EXPECT_NE(out[out.size() - c.nLocked + 1], in[in.size() - c.nLocked + 1]);
    ExpectRealTimeClean(engine);
    engine.Release();
  }
}

// --- the module chain ---

// At 88.2 kHz a 10 ms buffer brings more than one 480-frame block: every whole block is run.
TEST_F(RenderGlobalTest, ModuleChainKeepsUpAtAnyBufferSize) {
  halvex->dwFlags = 0x8;
  Key(PKEY_PostChain_Stage6, 0x80000000 | 10 | (4 << 8));
  struct tCase {
    UINT32 nRate, nMaxFrames;
  } cases[] = {{88200, 0}, {48000, 441}, {48000, 2400}, {192000, 0}};
  const size_t nBuffers = 20;
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.nRate);
    Speakers(c.nRate, 2);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, c.nRate, c.nMaxFrames), S_OK);
    const UINT32 n = engine.FramesPerBuffer();
    std::vector<float> in(2 * n * nBuffers), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.4f * std::sin(0.05f * static_cast<float>(i / 2));
    engine.Process(in.data(), out.data(), nBuffers);
    // After the chain's own latency every buffer carries sound.
    for (size_t b = 12; b < nBuffers; ++b) {
      float peak = 0;
      for (size_t i = b * 2 * n; i < (b + 1) * 2 * n; ++i) peak = std::fmax(peak, std::fabs(out[i]));
      EXPECT_GT(peak, 0.05f) << "buffer " << b;
    }
    ExpectRealTimeClean(engine);
    engine.Release();
  }
}

// The module chain's 16-bit buffers and queues come from the real-time allocator at the first
// lock, are reused by later locks that fit and regrown once for a larger one; everything goes back
// with the object.
TEST_F(RenderGlobalTest, RealTimeBuffersReusedAcrossLocks) {
  Speakers(48000, 2);
  const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
  const auto outstanding = [&before] {
    const tSimRtAllocatorCounts now = SimRtAllocatorCounts();
    return static_cast<int64_t>((now.nAllocations - before.nAllocations) - (now.nFrees - before.nFrees));
  };
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
  int64_t held = -1;
  for (UINT32 rate : {48000u, 44100u, 48000u, 96000u, 32000u, 96000u}) {
    ASSERT_EQ(engine.Lock(2, 2, rate), S_OK);
    engine.Process(nullptr, nullptr, 2);
    ASSERT_EQ(engine.Unlock(), S_OK);
    if (held < 0) held = outstanding();
    EXPECT_EQ(outstanding(), held) << rate;
  }
  EXPECT_GT(held, 0);
  // A failing allocation fails the lock of a larger buffer.
  SimRtAllocatorFail(0, 1);
  EXPECT_EQ(engine.Lock(2, 2, 192000), E_OUTOFMEMORY);
  SimRtAllocatorFail(0, 0);
  engine.Release();
  EXPECT_EQ(outstanding(), 0);
}

// A lock whose buffers the real-time heap cannot give fails with E_OUTOFMEMORY (never an exception
// out of the object), leaks nothing, and a later lock that fits runs.
TEST_F(RenderGlobalTest, LockBeyondTheRealTimeHeapFailsCleanly) {
  Key(PKEY_MatrixDecoder_Config, kUpmixOn);
  struct tCase {
    UINT32 nChannels, nMaxFrames;
  } cases[] = {
      {6, 1000000},  // the chain's buffers fit, the up-mix queues do not
      {2, 3000000},  // the chain's output queue does not fit
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.nChannels);
    Speakers(48000, c.nChannels);
    const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    SimRtAllocatorLimit(16 << 20);
    HRESULT hr = E_FAIL;
    EXPECT_NO_THROW(hr = engine.Lock(c.nChannels, c.nChannels, 48000, c.nMaxFrames));
    SimRtAllocatorLimit(0);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    ASSERT_EQ(engine.Lock(c.nChannels, c.nChannels, 48000, 480), S_OK);
    std::vector<float> in = Ramp(480 * 4, c.nChannels), out(in.size());
    engine.Process(in.data(), out.data(), 4);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float x) { return x != 0.0f; }));
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
    const tSimRtAllocatorCounts after = SimRtAllocatorCounts();
    EXPECT_EQ(after.nAllocations - before.nAllocations, after.nFrees - before.nFrees);
  }
}

// --- the PCM debug dump ---

// Without the chain the stereo output is captured as it leaves, (int)(x * 32767 + 0.5) per sample.
TEST_F(RenderGlobalTest, PcmDumpOfTheStereoOutput) {
  const std::string dir = testing::TempDir() + "gfx_dump_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  SimMapDrive(u'D', dir);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD mode = 1;
  const std::u16string path = u"D:\\gfx.wav";
  RegSetValueExW(key, u"KexaDumpDataMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), 4);
  RegSetValueExW(key, u"KexaDumpDataPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * 2));
  RegCloseKey(key);
  Speakers(48000, 2);
  std::vector<float> in = Ramp(480 * 5, 2);
  in[7] = -2.0f;
  {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
    engine.Process(in.data(), nullptr, 5);
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
  std::ifstream file(dir + "/gfx.wav", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(bytes.size(), 44 + in.size() * 2);
  for (size_t i = 0; i < in.size(); ++i) {
    int16_t sample;
    std::memcpy(&sample, bytes.data() + 44 + 2 * i, 2);
    const double x = std::fmax(-1.0, std::fmin(1.0, in[i]));
    ASSERT_EQ(sample, static_cast<int>(x * 32767 + 0.5)) << i;
  }
  std::remove((dir + "/gfx.wav").c_str());
  rmdir(dir.c_str());
  SimMapDrive(u'D', "");
}

// --- threads ---

TEST_F(RenderGlobalTest, KeysChangingDuringAudio) {
  halvex->dwFlags = 0x88;
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
  SetDriverCapsDword(u"EQ_L_iItemCount", 1);
  SetItem("L", 0, {1, 0, 1000, 200, 6});
  static const PROPERTYKEY kBiquad48000 = sysfx::BiquadCoefficientKey(48000);
  std::vector<uint8_t> table(244, 0);
  const int32_t item[6] = {2, 1, 1, 80, 0, 0};
  std::memcpy(table.data(), item, sizeof item);
  for (UINT32 channels : {2u, 6u}) {
    SCOPED_TRACE(channels);
    Speakers(48000, channels);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kSpeakers), S_OK);
    ASSERT_EQ(engine.Lock(channels, channels, 48000, 480), S_OK);
    CKeyWriter writer(kSpeakers, {{&PKEY_PostChain_Stage6, 0x8000040A},
                                  {&PKEY_PostChain_Stage2, 0x80000001},
                                  {&PKEY_SysFx_SpeakerOption, 1},
                                  {&PKEY_SysFx_GfxValue0, 1},
                                  {&PKEY_SysFx_GfxValue1, 150},
                                  {&PKEY_SysFx_GfxOption, 1},
                                  {&PKEY_MatrixDecoder_Config, kUpmixOn},
                                  {&PKEY_DriverEq_Count, 1},
                                  {&PKEY_DriverEq_Left, table},
                                  {&PKEY_DriverEq_Right, table},
                                  {&kBiquad48000, GainBlob(0.5, 0.7)}});
    std::vector<float> in = Ramp(4800, channels), out(in.size());
    std::vector<UINT32> frames = {480, 441, 402, 480, 441, 402, 480, 441, 402, 480, 351};
    for (int step = 0; step < 20; ++step) {
      engine.ProcessFrames(in.data(), out.data(), frames.data(), frames.size());
      writer.Played(100);
      for (float x : out) ASSERT_TRUE(std::isfinite(x));
    }
    writer.Stop();
    ExpectRealTimeClean(engine);
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
}

}  // namespace
