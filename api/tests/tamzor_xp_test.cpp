// The exports on Windows XP, through the real driver on the simulated kernel: values land as the
// driver's registry values, render as the same settings given to the harness, and every failure
// of the driver's side comes back as the export's failure value.
#include <string>

#include "api/tests/tamzor_fixture.h"
#include "driver/parameter_store.h"
#include "effect_keys/effect_keys.h"
#include "platform/registry/sim.h"
#include "testing/headset_fixture.h"
#include "tools/render/render.h"

namespace {

class TamzorXpTest : public HeadsetTest {
 protected:
  void SetUp() override {
    HeadsetTest::SetUp();
    LoadTamzor(5, 1);
  }
  void TearDown() override {
    UnloadTamzor();
    HeadsetTest::TearDown();
  }
  DWORD Stored(const PROPERTYKEY& key) {
    DWORD value = 0xDEADBEEF;
    return StoredParam(key, &value) ? value : 0xDEADBEEF;
  }
};

TEST_F(TamzorXpTest, RoundTripsLandAsTheDriversRegistryValues) {
  AddStartedHeadset();
  IMMDevice* none = nullptr;  // XP has one control device: the endpoint is not used
  tEQFeatures eq{{28, 24, 16, 12, 18, 22, 28, 32, 32, 32}, 1};
  ASSERT_TRUE(TZ(SetZarvoEqualizer)(none, &eq));
  ASSERT_TRUE(TZ(SetZarvoEnviromentIndex)(none, TRUE, 1));
  _KexaVelkor velkor{1, 2, 1};
  ASSERT_TRUE(TZ(SetKexaVelkorConfig)(none, &velkor));
  _KexaBassEnhance bass{1, 4};
  ASSERT_TRUE(TZ(SetKexaBassEnhanceConfig)(none, &bass));
  _KexaBrivoTyvorn tyvorn{1, 1, 50, 30, 40};
  ASSERT_TRUE(TZ(SetKexaBrivoTyvornConfig)(none, &tyvorn));
  ASSERT_TRUE(TZ(SetKexaKorvathS2Mode)(none, 0x12345678));
  ASSERT_TRUE(TZ(SetKexaBrivoFirstTimeReset)(none));

  struct tCase {
    const PROPERTYKEY* key;
    DWORD expected;
  } cases[] = {
      {&PKEY_Eq_Bands0to2, 0x8010181C},     {&PKEY_Eq_Bands3to6, 0x1C16120C},    {&PKEY_Eq_Bands7to9, 0x00202020},
      {&PKEY_Env_EnableVolume, 0x80000000}, {&PKEY_Env_DryWet, 0x3A983A98},      {&PKEY_Env_RoomDamp, 0x6CCB2CCC},
      {&PKEY_Env_DelayGain, 0x00005998},    {&PKEY_Headphone_Surround, 1},       {&PKEY_Headphone_SurroundOption, 1},
      {&PKEY_Headphone_Upmix, 0x0201},      {&PKEY_Headphone_BassEnhance, 0x0401}, {&PKEY_Korvath_S2Mode, 0x12345678},
      {&PKEY_Tyvorn_Config, 0x00000032},    {&PKEY_FirstRun_Brivo, 1},
  };
  for (const tCase& c : cases) EXPECT_EQ(Stored(*c.key), c.expected) << FindEffectKey(*c.key)->pszName;

  tEQFeatures back{};
  UINT index = 0;
  ASSERT_TRUE(TZ(GetZarvoEqualizer)(none, &back, &index));
  EXPECT_EQ(index, 5u);  // Rock
  EXPECT_EQ(back.enable, 1);
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(none), 1u);
  _KexaVelkor velkorBack{};
  ASSERT_TRUE(TZ(GetKexaVelkorConfig)(none, &velkorBack));
  EXPECT_EQ(velkorBack.upmixMode, 1);
  UINT value = 0;
  ASSERT_TRUE(TZ(GetKexaKorvathS2Mode)(none, &value));
  EXPECT_EQ(value, 0x12345678u);
  // A key never written reads as 0 with success, as the driver answers it.
  ASSERT_TRUE(TZ(GetKexaKorvathVoiceGain)(none, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(TZ(IsGlobalEnhancementEnable)(none));
  EXPECT_TRUE(TZ(EnableGlobalEnhancement)(none, FALSE));
  EXPECT_FALSE(TZ(IsKexaBrivoFirstTimeStart)(none));
  EXPECT_FALSE(TZ(IsKexaSupportCurrentSampleRate)(none));
  EXPECT_FALSE(TZ(SetCurrentSampleRateToKexaSupported)(none));
  EXPECT_FALSE(TZ(RegisterAudioDeviceCallbackFunction)(reinterpret_cast<HWND>(0x10), u"{0.0.0.00000000}.{x}"));
  TZ(UnregisterAudioDeviceCallbackFunction)();
}

// Without the driver, with the driver's registry failing, or with the headset being removed:
// each export answers its failure value (FALSE, 0xFFFFFFFF for the index, TRUE for first run).
TEST_F(TamzorXpTest, DriverFailuresReachEveryExport) {
  enum eScenario { kNoDriver, kRegistryReads, kRegistryWrites, kRemoving };
  for (eScenario scenario : {kNoDriver, kRegistryReads, kRegistryWrites, kRemoving}) {
    SCOPED_TRACE(scenario);
    tSimDevice* headset = scenario == kNoDriver ? nullptr : AddStartedHeadset();
    if (scenario == kRegistryReads) {
      ASSERT_TRUE(TZ(SetKexaKorvathBoostGain)(nullptr, 1));  // the service key exists from here
      SimRegistryFailNext(kSimRegistryRead, 1000, u"Services\\orvix");
    }
    if (scenario == kRegistryWrites) SimRegistryFailNext(kSimRegistryWrite, 1000, u"Services\\orvix");
    if (scenario == kRemoving) {
      ASSERT_NE(OpenControlDevice(), INVALID_HANDLE_VALUE);  // another client keeps it open
      Remove(headset);
      headset = nullptr;
    }
    const bool bReads = scenario != kRegistryWrites;
    const bool bWrites = scenario != kRegistryReads;
    tEQFeatures eq{};
    _KexaVelkor velkor{};
    _KexaBassEnhance bass{};
    _KexaVoiceClarity voice{};
    _KexaBrivoTyvorn tyvorn{};
    UINT value = 0;
    if (bReads) {
      EXPECT_FALSE(TZ(GetZarvoEqualizer)(nullptr, &eq, &value));
      EXPECT_FALSE(TZ(EnableZarvoEqualizer)(nullptr, TRUE));
      EXPECT_FALSE(TZ(IsZarvoEqualizerEnable)(nullptr));
      EXPECT_FALSE(TZ(IsZarvoEnviromentEnable)(nullptr));
      EXPECT_FALSE(TZ(EnableZarvoEnviroment)(nullptr, TRUE));
      EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(nullptr), 0xFFFFFFFFu);
      EXPECT_FALSE(TZ(IsKexaVelkorEnable)(nullptr));
      EXPECT_FALSE(TZ(GetKexaVelkorConfig)(nullptr, &velkor));
      EXPECT_FALSE(TZ(GetKexaBassEnhanceConfig)(nullptr, &bass));
      EXPECT_FALSE(TZ(GetKexaVoiceClarityConfig)(nullptr, &voice));
      EXPECT_FALSE(TZ(IsKexaBrivoTyvornEnable)(nullptr));
      EXPECT_FALSE(TZ(GetKexaBrivoTyvornConfig)(nullptr, &tyvorn));
      EXPECT_FALSE(TZ(GetKexaKorvathBassGain)(nullptr, &value));
      EXPECT_TRUE(TZ(IsAPOFirstTimeStart)(nullptr));
      EXPECT_TRUE(TZ(IsKexaBrivoFirstTimeStart)(nullptr));
    }
    if (bWrites) {
      EXPECT_FALSE(TZ(SetZarvoEqualizer)(nullptr, &eq));
      EXPECT_FALSE(TZ(SetZarvoEqualizerIndex)(nullptr, TRUE, 1));
      EXPECT_FALSE(TZ(SetZarvoEnviromentIndex)(nullptr, TRUE, 1));
      EXPECT_FALSE(TZ(SetKexaVelkorConfig)(nullptr, &velkor));
      EXPECT_FALSE(TZ(SetKexaBassEnhanceConfig)(nullptr, &bass));
      EXPECT_FALSE(TZ(SetKexaVoiceClarityConfig)(nullptr, &voice));
      EXPECT_FALSE(TZ(SetKexaBrivoTyvornConfig)(nullptr, &tyvorn));
      EXPECT_FALSE(TZ(SetKexaKorvathBassGain)(nullptr, 1));
      EXPECT_FALSE(TZ(SetAPOFirstTimeReset)(nullptr));
      EXPECT_FALSE(TZ(SetKexaBrivoFirstTimeReset)(nullptr));
    }
    const bool bPresent = scenario == kRegistryReads || scenario == kRegistryWrites;
    EXPECT_EQ(TZ(IsGlobalEnhancementEnable)(nullptr), bPresent);
    EXPECT_EQ(TZ(EnableGlobalEnhancement)(nullptr, TRUE), bPresent);
    SimRegistryFailNext(kSimRegistryRead, 0);
    SimRegistryFailNext(kSimRegistryWrite, 0);
    if (headset != nullptr) Remove(headset);
  }
}

// Before the driver ever streamed nothing is stored: the equaliser reads flat, as the driver
// renders it, and switching it on keeps the bands flat instead of storing -20 dB in each.
TEST_F(TamzorXpTest, AFreshDriversEqualiserReadsFlat) {
  AddStartedHeadset();
  tEQFeatures eq{};
  UINT index = 99;
  ASSERT_TRUE(TZ(GetZarvoEqualizer)(nullptr, &eq, &index));
  for (int band : eq.band) EXPECT_EQ(band, 20);
  EXPECT_EQ(eq.enable, 0);
  EXPECT_EQ(index, 0u);
  ASSERT_TRUE(TZ(EnableZarvoEqualizer)(nullptr, TRUE));
  EXPECT_EQ(Stored(PKEY_Eq_Bands0to2), 0x80141414u);
  EXPECT_EQ(Stored(PKEY_Eq_Bands3to6), 0x14141414u);
  EXPECT_EQ(Stored(PKEY_Eq_Bands7to9), 0x00141414u);
}

// The headphone record is read key by key: a read the driver fails makes the record's read fail,
// and the keys after it are still read.
TEST_F(TamzorXpTest, HeadphoneRecordReadFailsWhenAnyOfItsReadsFails) {
  AddStartedHeadset();
  _KexaVelkor velkor{1, 1, 1};
  ASSERT_TRUE(TZ(SetKexaVelkorConfig)(nullptr, &velkor));
  struct tCase {
    const PROPERTYKEY* failing;
    _KexaVelkor expected;
  } cases[] = {
      {&PKEY_Headphone_Surround, {0, 1, 1}},
      {&PKEY_Headphone_SurroundOption, {1, 1, 0}},
      {&PKEY_Headphone_Upmix, {1, 0, 1}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(FindEffectKey(*c.failing)->pszName);
    WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
    FormatParameterValueName(c.failing, name, sizeof name);
    SimRegistryFailNext(kSimRegistryRead, 1, u"Services\\orvix", name);
    _KexaVelkor back{7, 7, 7};
    EXPECT_FALSE(TZ(GetKexaVelkorConfig)(nullptr, &back));
    EXPECT_EQ(back.enable, c.expected.enable);
    EXPECT_EQ(back.upmixMode, c.expected.upmixMode);
    EXPECT_EQ(back.surroundOption, c.expected.surroundOption);
    SimRegistryFailNext(kSimRegistryRead, 0);
  }
  _KexaVelkor back{};
  EXPECT_TRUE(TZ(GetKexaVelkorConfig)(nullptr, &back));
  EXPECT_EQ(back.enable + back.upmixMode + back.surroundOption, 3);
}

// Settings sent through the exports and stored by the driver render the same bits as the same
// values given to the harness, literally.
TEST_F(TamzorXpTest, SettingsSentThroughTheExportsRenderAsTheHarnessValues) {
  AddStartedHeadset();
  _KexaVelkor velkor{1, 1, 0};
  _KexaBassEnhance bass{1, 4};
  _KexaVoiceClarity voice{1, 2};
  ASSERT_TRUE(TZ(SetKexaVelkorConfig)(nullptr, &velkor));
  ASSERT_TRUE(TZ(SetKexaBassEnhanceConfig)(nullptr, &bass));
  ASSERT_TRUE(TZ(SetKexaVoiceClarityConfig)(nullptr, &voice));
  ASSERT_TRUE(TZ(SetZarvoEqualizerIndex)(nullptr, TRUE, 5));
  ASSERT_TRUE(TZ(SetZarvoEnviromentIndex)(nullptr, TRUE, 1));
  Remove(devices.front());

  tWavAudio demo = MakeDemoSignal();
  demo.pcm16.resize(demo.nChannels * 24000);
  demo.samples.resize(demo.nChannels * 24000);
  tRenderStream input = MakeRenderStream(demo, 4800);
  tRenderStream fromStore, fromValues, plain;
  std::string error;
  ASSERT_TRUE(RenderThroughDriver(input, {}, &fromStore, &error)) << error;

  SimRegistryReset();
  ASSERT_TRUE(RenderThroughDriver(input, {}, &plain, &error)) << error;
  const char* kHarnessSettings[][2] = {
      {"PKEY_Headphone_Surround", "1"},          {"PKEY_Headphone_SurroundOption", "0"},
      {"PKEY_Headphone_Upmix", "0x0101"},        {"PKEY_Headphone_BassEnhance", "0x0401"},
      {"PKEY_Headphone_VoiceClarity", "0x0201"}, {"PKEY_Eq_Bands0to2", "0x8010181C"},
      {"PKEY_Eq_Bands3to6", "0x1C16120C"},       {"PKEY_Eq_Bands7to9", "0x00202020"},
      {"PKEY_Env_EnableVolume", "0x80000000"},   {"PKEY_Env_DryWet", "0x3A983A98"},
      {"PKEY_Env_RoomDamp", "0x6CCB2CCC"},       {"PKEY_Env_DelayGain", "0x00005998"},
  };
  tSettings settings;
  for (const auto& [name, value] : kHarnessSettings) {
    settings.push_back({FindEffectKeyByName(name), static_cast<DWORD>(std::stoul(value, nullptr, 0))});
  }
  ASSERT_TRUE(RenderThroughDriver(input, settings, &fromValues, &error)) << error;
  ASSERT_EQ(fromStore.bytes.size(), input.Frames() * 4);
  EXPECT_TRUE(fromStore.bytes == fromValues.bytes);
  EXPECT_FALSE(fromStore.bytes == plain.bytes);
}

}  // namespace
