// The exports on Windows Vista and 7: every write lands in the endpoint's effects store through
// the policy-configuration object of the version, with only that version's slots called; reads
// come from the effects store; the literal 32-bit values follow the key encodings.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api/tests/tamzor_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/policy_config.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"
#include "platform/com/sim.h"
#include "platform/ui/sim.h"
#include "testing/presets.h"

namespace {

// The slots are counted from QueryInterface as 0.
struct tVersion {
  // The Windows version passed to Load for this parameter.
  DWORD dwMajor, dwMinor;
  std::string setProperty;  // the policy-configuration slot every write must go through
  std::string setFormat;    // its slot of the format change
  std::string openFxStore;  // the effects-store slot every read must open the store with
};

// Loads the library as the parameter's Windows version and drains the recorded system-interface
// calls, so each test sees only the calls it makes itself.
class TamzorEndpointTest : public TamzorTest, public testing::WithParamInterface<tVersion> {
 protected:
  void SetUp() override {
    Load(GetParam().dwMajor, GetParam().dwMinor);
    SimTakeSystemInterfaceCalls();
  }
  // The expected call list puts every effects-store open first, then one policy-configuration call
  // per write. For example, Expected(3, 0) is three setProperty slots, one per equaliser key.
  std::vector<std::string> Expected(size_t nWrites, size_t nReads) const {
    std::vector<std::string> calls;
    for (size_t i = 0; i < nReads; ++i) calls.push_back(GetParam().openFxStore);
    for (size_t i = 0; i < nWrites; ++i) calls.push_back(GetParam().setProperty);
    return calls;
  }
  // Answers 0xDEADBEEF when FxValue finds nothing, so the expectations can tell an unwritten key
  // from a written 0.
  DWORD Fx(const PROPERTYKEY& key) {
    DWORD value = 0xDEADBEEF;
    if (!FxValue(key, &value)) value = 0xDEADBEEF;  // not written
    return value;
  }
  // Opens the endpoint's ordinary store rather than the effects store and reports whether the key
  // holds any value there. The write tests expect false, so a write that landed in the wrong store
  // shows up.
  bool InOrdinaryStore(const PROPERTYKEY& key) {
    IPropertyStore* store = SimEndpointStore(kTamzorEndpoint, false);
    PROPVARIANT v;
    store->GetValue(key, &v);
    store->Release();
    bool present = v.vt != VT_EMPTY;
    PropVariantClear(&v);
    return present;
  }
};

TEST_P(TamzorEndpointTest, WritesLandInTheEffectsStoreThroughTheVersionsSlotsOnly) {
  IMMDevice* d = Endpoint();
  // Each band takes one byte, low byte first, across 3, 4 and 3 keys, and the enable sets the
  // first key's top bit. Bands 0, 1, 2 give 0x00020100, and with the enable it becomes 0x80020100;
  // bands 7, 8, 40 give 0x00280807.
  tEQFeatures eq{{0, 1, 2, 3, 4, 5, 6, 7, 8, 40}, 1};
  ASSERT_TRUE(TZ(SetZarvoEqualizer)(d, &eq));
  EXPECT_EQ(SimTakeSystemInterfaceCalls(), Expected(3, 0));
  EXPECT_EQ(Fx(PKEY_Eq_Bands0to2), 0x80020100u);
  EXPECT_EQ(Fx(PKEY_Eq_Bands3to6), 0x06050403u);
  EXPECT_EQ(Fx(PKEY_Eq_Bands7to9), 0x00280807u);
  // The key must live in the effects store only.
  EXPECT_FALSE(InOrdinaryStore(PKEY_Eq_Bands0to2));

  tEQFeatures back{};
  UINT index = 99;
  // The record reads back byte for byte. The read makes three effects-store opens, one per key,
  // and writes nothing.
  ASSERT_TRUE(TZ(GetZarvoEqualizer)(d, &back, &index));
  EXPECT_EQ(std::memcmp(&back, &eq, sizeof eq), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(SimTakeSystemInterfaceCalls(), Expected(0, 3));

  // Each case writes through one export and checks the literal value of one key. For example, bass
  // {1, 4} stores 0x0401: the enable in the low byte, the level in the next.
  struct tCase {
    const char* what;
    bool (*write)(IMMDevice*);
    const PROPERTYKEY* key;
    DWORD expected;
  } cases[] = {
      {"Party with enable", [](IMMDevice* d) { return TZ(SetZarvoEqualizerIndex)(d, TRUE, 7) != 0; }, &PKEY_Eq_Bands0to2, 0x80141C1Cu},
      {"Club", [](IMMDevice* d) { return TZ(SetZarvoEnviromentIndex)(d, TRUE, 1) != 0; }, &PKEY_Env_RoomDamp, 0x6CCB2CCCu},
      {"Club enable", [](IMMDevice* d) { return TZ(SetZarvoEnviromentIndex)(d, TRUE, 1) != 0; }, &PKEY_Env_EnableVolume, 0x80000000u},
      {"None", [](IMMDevice* d) { return TZ(SetZarvoEnviromentIndex)(d, TRUE, 0) != 0; }, &PKEY_Env_DelayGain, 0u},
      {"bass", [](IMMDevice* d) { _KexaBassEnhance b{1, 4}; return TZ(SetKexaBassEnhanceConfig)(d, &b) != 0; }, &PKEY_Headphone_BassEnhance, 0x0401u},
      {"voice", [](IMMDevice* d) { _KexaVoiceClarity v{3, 0x1FF}; return TZ(SetKexaVoiceClarityConfig)(d, &v) != 0; }, &PKEY_Headphone_VoiceClarity, 0xFF03u},
      {"surround 16", [](IMMDevice* d) { _KexaVelkor v{16, 2, 5}; return TZ(SetKexaVelkorConfig)(d, &v) != 0; }, &PKEY_Headphone_Surround, 0u},
      {"upmix mode 2", [](IMMDevice* d) { _KexaVelkor v{1, 2, 5}; return TZ(SetKexaVelkorConfig)(d, &v) != 0; }, &PKEY_Headphone_Upmix, 0x0201u},
      {"option whole", [](IMMDevice* d) { _KexaVelkor v{1, 0, 5}; return TZ(SetKexaVelkorConfig)(d, &v) != 0; }, &PKEY_Headphone_SurroundOption, 5u},
      {"tyvorn", [](IMMDevice* d) { _KexaBrivoTyvorn t{1, 1, 50, 30, 40}; return TZ(SetKexaBrivoTyvornConfig)(d, &t) != 0; }, &PKEY_Tyvorn_Config, 0x881E2832u},
      {"tyvorn mode 2", [](IMMDevice* d) { _KexaBrivoTyvorn t{1, 2, 50, 30, 40}; return TZ(SetKexaBrivoTyvornConfig)(d, &t) != 0; }, &PKEY_Tyvorn_Config, 0x801E2832u},
      {"korvath", [](IMMDevice* d) { return TZ(SetKexaKorvathS2MixLFE)(d, 0xCAFEF00D) != 0; }, &PKEY_Korvath_S2MixLFE, 0xCAFEF00Du},
      {"global off", [](IMMDevice* d) { return TZ(EnableGlobalEnhancement)(d, FALSE) != 0; }, &PKEY_AudioEndpoint_Disable_SysFx, 1u},
      {"global on", [](IMMDevice* d) { return TZ(EnableGlobalEnhancement)(d, 7) != 0; }, &PKEY_AudioEndpoint_Disable_SysFx, 0u},
  };
  for (const tCase& c : cases) {
    ASSERT_TRUE(c.write(d)) << c.what;
    EXPECT_EQ(Fx(*c.key), c.expected) << c.what;
    EXPECT_FALSE(InOrdinaryStore(*c.key)) << c.what;
  }
  // Across all the cases only this version's write slot and fx-store slot may appear. Their number
  // is not checked, because some of these exports read before they write.
  for (const std::string& call : SimTakeSystemInterfaceCalls()) {
    EXPECT_TRUE(call == Expected(1, 0)[0] || call == Expected(0, 1)[0]) << call;
  }
}

// Every preset by its literal values: a row written by index stores them under the keys, the
// stored values are found as that row again, and its name is the library's.
TEST_P(TamzorEndpointTest, EveryPresetStoresAndFindsItsLiteralValues) {
  IMMDevice* d = Endpoint();
  WCHAR name[16];
  for (UINT i = 0; i < std::size(EQUALISER_PRESETS); ++i) {
    const tEqualiserPreset& p = EQUALISER_PRESETS[i];
    SCOPED_TRACE(p.pszName);
    const int32_t* b = p.aiBand;
    // The expected keys are packed here from the preset's own bands, using the same byte order as
    // the first test and leaving out the enable bit.
    const DWORD keys[3] = {static_cast<DWORD>(b[0] | b[1] << 8 | b[2] << 16), static_cast<DWORD>(b[3] | b[4] << 8 | b[5] << 16 | b[6] << 24),
                           static_cast<DWORD>(b[7] | b[8] << 8 | b[9] << 16)};
    SetFx(PKEY_Eq_Bands0to2, keys[0]);
    SetFx(PKEY_Eq_Bands3to6, keys[1]);
    SetFx(PKEY_Eq_Bands7to9, keys[2]);
    tEQFeatures eq{};
    UINT index = 99;
    ASSERT_TRUE(TZ(GetZarvoEqualizer)(d, &eq, &index));
    // Values matching preset i must be found as index i.
    EXPECT_EQ(index, i);
    ASSERT_TRUE(TZ(SetZarvoEqualizerIndex)(d, TRUE, i));
    // Writing by index with the enable on stores the same bands, plus the top bit on the first key
    // only.
    EXPECT_EQ(Fx(PKEY_Eq_Bands0to2), keys[0] | 0x80000000u);
    EXPECT_EQ(Fx(PKEY_Eq_Bands3to6), keys[1]);
    EXPECT_EQ(Fx(PKEY_Eq_Bands7to9), keys[2]);
    ASSERT_TRUE(TZ(GetZarvoEqualizerName)(i, name, std::size(name)));
    EXPECT_EQ(Utf8FromWide(name), p.pszName);
  }
  for (UINT i = 0; i < std::size(ENVIRONMENT_PRESETS); ++i) {
    const tEnvironmentPreset& p = ENVIRONMENT_PRESETS[i];
    SCOPED_TRACE(p.pszName);
    // Each environment key packs two 16-bit fields, the first named in the high half. For example,
    // DryWet is sDry << 16 | sWet.
    const DWORD dryWet = static_cast<DWORD>(p.sDry << 16 | p.sWet), roomDamp = static_cast<DWORD>(p.sRoomSize << 16 | p.sDamp);
    const DWORD delayGain = static_cast<DWORD>(p.sDelay << 16 | p.sAGain);
    // The volume shift fills the whole first key, here with the enable bit clear.
    SetFx(PKEY_Env_EnableVolume, static_cast<DWORD>(p.iVolumeShift));
    SetFx(PKEY_Env_DryWet, dryWet);
    SetFx(PKEY_Env_RoomDamp, roomDamp);
    SetFx(PKEY_Env_DelayGain, delayGain);
    EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), i);
    ASSERT_TRUE(TZ(SetZarvoEnviromentIndex)(d, TRUE, i));
    // Writing by index sets the 0x80000000 enable bit on the volume key and leaves the other three
    // keys as packed.
    EXPECT_EQ(Fx(PKEY_Env_EnableVolume), 0x80000000u | static_cast<DWORD>(p.iVolumeShift));
    EXPECT_EQ(Fx(PKEY_Env_DryWet), dryWet);
    EXPECT_EQ(Fx(PKEY_Env_RoomDamp), roomDamp);
    EXPECT_EQ(Fx(PKEY_Env_DelayGain), delayGain);
    ASSERT_TRUE(TZ(GetZarvoEnviromentName)(i, name, std::size(name)));
    EXPECT_EQ(Utf8FromWide(name), i == 7 ? "Living Roomr" : p.pszName);  // the library's copy of the names
  }
}

// Each Korvath setter writes its own key and each getter reads its own: all ten are written before
// any is looked at, so an export bound to a neighbour's key shows, even when its pair shares it.
TEST_P(TamzorEndpointTest, KorvathExportsWriteAndReadTheirOwnKeys) {
  IMMDevice* d = Endpoint();
  struct tCase {
    const char* what;
    BOOL (*set)(IMMDevice*, UINT);
    BOOL (*get)(IMMDevice*, UINT*);
    const PROPERTYKEY* key;
  } const cases[] = {
      {"BoostEnable", TZ(SetKexaKorvathBoostEnable), TZ(GetKexaKorvathBoostEnable), &PKEY_Korvath_BoostEnable},
      {"BoostGain", TZ(SetKexaKorvathBoostGain), TZ(GetKexaKorvathBoostGain), &PKEY_Korvath_BoostGain},
      {"S2Enable", TZ(SetKexaKorvathS2Enable), TZ(GetKexaKorvathS2Enable), &PKEY_Korvath_S2Enable},
      {"S2Mode", TZ(SetKexaKorvathS2Mode), TZ(GetKexaKorvathS2Mode), &PKEY_Korvath_S2Mode},
      {"S2MixLFE", TZ(SetKexaKorvathS2MixLFE), TZ(GetKexaKorvathS2MixLFE), &PKEY_Korvath_S2MixLFE},
      {"S2ContentMode", TZ(SetKexaKorvathS2ContentMode), TZ(GetKexaKorvathS2ContentMode), &PKEY_Korvath_S2ContentMode},
      {"BassEnable", TZ(SetKexaKorvathBassEnable), TZ(GetKexaKorvathBassEnable), &PKEY_Korvath_BassEnable},
      {"BassGain", TZ(SetKexaKorvathBassGain), TZ(GetKexaKorvathBassGain), &PKEY_Korvath_BassGain},
      {"VoiceEnable", TZ(SetKexaKorvathVoiceEnable), TZ(GetKexaKorvathVoiceEnable), &PKEY_Korvath_VoiceEnable},
      {"VoiceGain", TZ(SetKexaKorvathVoiceGain), TZ(GetKexaKorvathVoiceGain), &PKEY_Korvath_VoiceGain},
  };
  // Gives each case its own value. For example, case 2 with base 0xA0000001 gets 0xA2020203, so
  // two exports bound to one key would leave the later value under both.
  const auto value = [](size_t i, DWORD base) { return base + static_cast<DWORD>(i) * 0x01010101u; };
  for (size_t i = 0; i < std::size(cases); ++i) ASSERT_TRUE(cases[i].set(d, value(i, 0xA0000001u))) << cases[i].what;
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Fx(*cases[i].key), value(i, 0xA0000001u)) << cases[i].what;
  // A second set of values goes straight into the store, so each getter must return what it did
  // not write itself.
  for (size_t i = 0; i < std::size(cases); ++i) SetFx(*cases[i].key, value(i, 0x50000002u));
  for (size_t i = 0; i < std::size(cases); ++i) {
    UINT got = 0;
    EXPECT_TRUE(cases[i].get(d, &got)) << cases[i].what;
    EXPECT_EQ(got, value(i, 0x50000002u)) << cases[i].what;
  }
}

TEST_P(TamzorEndpointTest, ReadsBackWhatWasWrittenAndFreshEndpointsReadAsDefaults) {
  IMMDevice* d = Endpoint();
  // A fresh endpoint: the equaliser reads flat, the environment as "None", first runs pending.
  tEQFeatures eq{};
  UINT index = 99;
  EXPECT_TRUE(TZ(GetZarvoEqualizer)(d, &eq, &index));
  // 20 is the flat band value; it is stored as 0x14 per byte, as the enable case below shows.
  for (int b : eq.band) EXPECT_EQ(b, 20);
  EXPECT_EQ(eq.enable, 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), 0u);
  EXPECT_TRUE(TZ(IsAPOFirstTimeStart)(d));
  EXPECT_TRUE(TZ(IsKexaBrivoFirstTimeStart)(d));
  EXPECT_TRUE(TZ(IsGlobalEnhancementEnable)(d));
  _KexaBrivoTyvorn tyvorn{7, 7, 7, 7, 7};
  EXPECT_TRUE(TZ(GetKexaBrivoTyvornConfig)(d, &tyvorn));
  // An absent Tyvorn key answers TRUE yet leaves the caller's record as it was.
  EXPECT_EQ(tyvorn.CGain, 7);  // untouched
  _KexaBassEnhance bass{7, 7};
  EXPECT_TRUE(TZ(GetKexaBassEnhanceConfig)(d, &bass));
  // The bass record, unlike the Tyvorn one, is zeroed when its key is absent.
  EXPECT_EQ(bass.enable, 0);
  EXPECT_EQ(bass.level, 0);

  // Switching the equaliser on a fresh endpoint keeps the bands flat.
  ASSERT_TRUE(TZ(EnableZarvoEqualizer)(d, TRUE));
  // The enable bit plus three flat bands of 0x14, and four flat bands on the second key.
  EXPECT_EQ(Fx(PKEY_Eq_Bands0to2), 0x80141414u);
  EXPECT_EQ(Fx(PKEY_Eq_Bands3to6), 0x14141414u);
  EXPECT_TRUE(TZ(IsZarvoEqualizerEnable)(d));
  ASSERT_TRUE(TZ(EnableZarvoEnviroment)(d, TRUE));
  EXPECT_EQ(Fx(PKEY_Env_EnableVolume), 0x80000000u);
  EXPECT_TRUE(TZ(IsZarvoEnviromentEnable)(d));

  ASSERT_TRUE(TZ(SetZarvoEnviromentIndex)(d, TRUE, 1));
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), 1u);
  ASSERT_TRUE(TZ(EnableZarvoEnviroment)(d, FALSE));
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), 1u);  // the enable is not compared
  EXPECT_FALSE(TZ(IsZarvoEnviromentEnable)(d));
  // This value is one more than Club's dry/wet value, 0x3A983A98, so the stored values match no
  // preset and the index is 0xFFFFFFFF.
  SetFx(PKEY_Env_DryWet, 0x3A983A99);
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), 0xFFFFFFFFu);

  // The record written is {1, 2, 9}, but it reads back as 1, 1, 1 rather than the 2 and 9 given.
  _KexaVelkor velkor{1, 2, 9};
  ASSERT_TRUE(TZ(SetKexaVelkorConfig)(d, &velkor));
  _KexaVelkor readBack{};
  ASSERT_TRUE(TZ(GetKexaVelkorConfig)(d, &readBack));
  EXPECT_EQ(readBack.enable, 1);
  EXPECT_EQ(readBack.upmixMode, 1);
  EXPECT_EQ(readBack.surroundOption, 1);
  EXPECT_TRUE(TZ(IsKexaVelkorEnable)(d));

  UINT value = 0;
  // The full 32-bit value round-trips unchanged through a Korvath pair.
  ASSERT_TRUE(TZ(SetKexaKorvathVoiceGain)(d, 0xFFFFFFFF));
  ASSERT_TRUE(TZ(GetKexaKorvathVoiceGain)(d, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // A null output pointer fails even though the key is readable.
  EXPECT_FALSE(TZ(GetKexaKorvathVoiceGain)(d, nullptr));

  // The resets.
  ASSERT_TRUE(TZ(EnableGlobalEnhancement)(d, FALSE));
  ASSERT_TRUE(TZ(SetAPOFirstTimeReset)(d));
  EXPECT_FALSE(TZ(IsAPOFirstTimeStart)(d));
  EXPECT_TRUE(TZ(IsGlobalEnhancementEnable)(d));
  ASSERT_TRUE(TZ(GetZarvoEqualizer)(d, &eq, &index));
  for (int b : eq.band) EXPECT_EQ(b, 20);
  EXPECT_EQ(eq.enable, 0);
  EXPECT_EQ(Fx(PKEY_Env_EnableVolume), 0u);
  EXPECT_EQ(Fx(PKEY_Headphone_BassEnhance), 0u);
  EXPECT_EQ(Fx(PKEY_Headphone_Upmix), 1u);  // up-mix on, mode 0
  ASSERT_TRUE(TZ(GetKexaVelkorConfig)(d, &readBack));
  EXPECT_EQ(readBack.enable + readBack.upmixMode + readBack.surroundOption, 0);
  // The Brivo reset stores 0x32 with a clear top byte for Tyvorn and marks its first run done with
  // 1.
  ASSERT_TRUE(TZ(SetKexaBrivoFirstTimeReset)(d));
  EXPECT_EQ(Fx(PKEY_Tyvorn_Config), 0x00000032u);
  EXPECT_EQ(Fx(PKEY_FirstRun_Brivo), 1u);
  EXPECT_FALSE(TZ(IsKexaBrivoFirstTimeStart)(d));
}

// The first-run markers as other writers leave them: 0 counts as a first run for the enhancement
// marker, as done for the matrix up-mix marker.
TEST_P(TamzorEndpointTest, FirstRunMarkersAndValuesOfOtherTypes) {
  IMMDevice* d = Endpoint();
  SetFx(PKEY_FirstRun_Apo, 0);
  SetFx(PKEY_FirstRun_Brivo, 0);
  EXPECT_TRUE(TZ(IsAPOFirstTimeStart)(d));
  EXPECT_FALSE(TZ(IsKexaBrivoFirstTimeStart)(d));

  // A string or a blob where a DWORD belongs reads as absent, never as pointer bits.
  IPropertyStore* fx = SimEndpointStore(kTamzorEndpoint, true);
  PROPVARIANT text;
  PropVariantInit(&text);
  text.vt = VT_LPWSTR;
  text.pwszVal = const_cast<WCHAR*>(u"not a number");
  for (const PROPERTYKEY* key : {&PKEY_Env_EnableVolume, &PKEY_Env_DryWet, &PKEY_Eq_Bands0to2, &PKEY_Tyvorn_Config,
                                 &PKEY_Headphone_Surround, &PKEY_FirstRun_Apo}) {
    fx->SetValue(*key, text);
  }
  fx->Release();
  EXPECT_FALSE(TZ(IsZarvoEnviromentEnable)(d));
  // The environment keys holding strings read as absent, which matches preset index 0.
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), 0u);
  ASSERT_TRUE(TZ(EnableZarvoEnviroment)(d, TRUE));
  // The switch writes a VT_UI4 over the string: enable bit on, volume 0.
  EXPECT_EQ(Fx(PKEY_Env_EnableVolume), 0x80000000u);
  tEQFeatures eq{};
  ASSERT_TRUE(TZ(GetZarvoEqualizer)(d, &eq, nullptr));
  // Band 0 stays at the flat 20 because decoding stops at the string in the first key.
  EXPECT_EQ(eq.band[0], 20);
  EXPECT_FALSE(TZ(IsKexaBrivoTyvornEnable)(d));
  EXPECT_FALSE(TZ(IsKexaVelkorEnable)(d));
  EXPECT_TRUE(TZ(IsAPOFirstTimeStart)(d));

  // Integers of another type: the environment getter and its switch decode them as their 32-bit
  // value (the switch keeping the volume field it rewrites as VT_UI4), the matrix up-mix getter
  // takes VT_UI4 alone.
  const DWORD club[4] = {0x80000000, 0x3A983A98, 0x6CCB2CCC, 0x00005998};
  const PROPERTYKEY* const envKeys[4] = {&PKEY_Env_EnableVolume, &PKEY_Env_DryWet, &PKEY_Env_RoomDamp,
                                         &PKEY_Env_DelayGain};
  // Each row stores a volume key, expects the enable read from its top bit, and checks that the
  // switch rewrites only that bit. For example, 0x80003A98 switched off becomes 0x00003A98, while
  // 0x7FFFFFFF switched off stays as it is.
  const struct {
    DWORD stored;
    BOOL bEnabled;  // what IsZarvoEnviromentEnable reads
    BOOL bEnable;   // what EnableZarvoEnviroment is given
    DWORD written;
  } switches[] = {{0x80003A98, TRUE, FALSE, 0x00003A98}, {0x00003A98, FALSE, TRUE, 0x80003A98},
                  {0x80003A98, TRUE, TRUE, 0x80003A98}, {0x7FFFFFFF, FALSE, FALSE, 0x7FFFFFFF}};
  fx = SimEndpointStore(kTamzorEndpoint, true);
  for (VARTYPE vt : {VT_I4, VT_INT, VT_UINT, VT_I8}) {
    SCOPED_TRACE(vt);
    PROPVARIANT number;
    PropVariantInit(&number);
    number.vt = vt;
    for (int i = 0; i < 4; ++i) {
      // Assigning the 64-bit uhVal also clears its upper half, so each listed type's member reads
      // the same 32-bit value.
      number.uhVal = club[i];
      fx->SetValue(*envKeys[i], number);
    }
    EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(d), 1u);
    for (const auto& sw : switches) {
      SCOPED_TRACE(sw.stored);
      number.uhVal = sw.stored;
      fx->SetValue(PKEY_Env_EnableVolume, number);
      EXPECT_EQ(TZ(IsZarvoEnviromentEnable)(d), sw.bEnabled);
      ASSERT_TRUE(TZ(EnableZarvoEnviroment)(d, sw.bEnable));
      EXPECT_EQ(Fx(PKEY_Env_EnableVolume), sw.written);
    }
    // 0x80000032 under a type other than VT_UI4 is ignored by the Tyvorn getter, so the record
    // keeps its five 7s and they sum to 35.
    number.uhVal = 0x80000032;
    fx->SetValue(PKEY_Tyvorn_Config, number);
    _KexaBrivoTyvorn tyvorn{7, 7, 7, 7, 7};
    ASSERT_TRUE(TZ(GetKexaBrivoTyvornConfig)(d, &tyvorn));
    EXPECT_EQ(tyvorn.enable + tyvorn.mode + tyvorn.CGain + tyvorn.LeftVGain + tyvorn.RightVGain, 35);
  }
  fx->Release();
}

TEST_P(TamzorEndpointTest, NullDeviceAndNullRecordsFailWithoutTouchingTheStore) {
  tEQFeatures eq{};
  _KexaVelkor velkor{};
  _KexaBassEnhance bass{};
  _KexaBrivoTyvorn tyvorn{};
  UINT value = 0, index = 5;
  EXPECT_FALSE(TZ(GetZarvoEqualizer)(nullptr, &eq, &index));
  EXPECT_EQ(index, 0u);  // the index of what was read: the flat record
  EXPECT_FALSE(TZ(SetZarvoEqualizer)(nullptr, &eq));
  EXPECT_FALSE(TZ(EnableZarvoEqualizer)(nullptr, TRUE));
  EXPECT_FALSE(TZ(IsZarvoEqualizerEnable)(nullptr));
  EXPECT_FALSE(TZ(EnableZarvoEnviroment)(nullptr, TRUE));
  // The index export fails with 0xFFFFFFFF rather than FALSE.
  EXPECT_EQ(TZ(GetZarvoEnviromentIndex)(nullptr), 0xFFFFFFFFu);
  EXPECT_FALSE(TZ(GetKexaVelkorConfig)(nullptr, &velkor));
  EXPECT_FALSE(TZ(SetKexaVelkorConfig)(nullptr, &velkor));
  EXPECT_FALSE(TZ(GetKexaBassEnhanceConfig)(nullptr, &bass));
  EXPECT_FALSE(TZ(GetKexaBrivoTyvornConfig)(nullptr, &tyvorn));
  EXPECT_FALSE(TZ(GetKexaKorvathBassGain)(nullptr, &value));
  EXPECT_FALSE(TZ(SetKexaKorvathBassGain)(nullptr, 1));
  EXPECT_FALSE(TZ(IsGlobalEnhancementEnable)(nullptr));
  EXPECT_FALSE(TZ(EnableGlobalEnhancement)(nullptr, TRUE));
  // Without a device, both first-run queries answer TRUE.
  EXPECT_TRUE(TZ(IsAPOFirstTimeStart)(nullptr));
  EXPECT_TRUE(TZ(IsKexaBrivoFirstTimeStart)(nullptr));
  EXPECT_FALSE(TZ(SetAPOFirstTimeReset)(nullptr));
  EXPECT_FALSE(TZ(IsKexaSupportCurrentSampleRate)(nullptr));
  EXPECT_FALSE(TZ(SetCurrentSampleRateToKexaSupported)(nullptr));
  IMMDevice* d = Endpoint();
  EXPECT_FALSE(TZ(GetZarvoEqualizer)(d, nullptr, &index));
  EXPECT_FALSE(TZ(SetZarvoEqualizer)(d, nullptr));
  EXPECT_FALSE(TZ(GetKexaVelkorConfig)(d, nullptr));
  EXPECT_FALSE(TZ(SetKexaBassEnhanceConfig)(d, nullptr));
  EXPECT_FALSE(TZ(SetKexaVoiceClarityConfig)(d, nullptr));
  EXPECT_FALSE(TZ(SetKexaBrivoTyvornConfig)(d, nullptr));
  // Indexes 8 and 13 are past the 8 equaliser and 13 environment presets, so these calls fail.
  EXPECT_FALSE(TZ(SetZarvoEqualizerIndex)(d, TRUE, 8));
  EXPECT_FALSE(TZ(SetZarvoEnviromentIndex)(d, TRUE, 13));
  // None of these calls reached a system interface.
  EXPECT_TRUE(SimTakeSystemInterfaceCalls().empty());
}

// A refused write stops the multi-key records at the first failure and fails every reset and
// the headphone record, while the writes before it stay made.
TEST_P(TamzorEndpointTest, RefusedWritesAreReported) {
  IMMDevice* d = Endpoint();
  SimFailEndpointPropertyWrites(1, 1);  // the second write of each sequence fails
  tEQFeatures eq{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0};
  EXPECT_FALSE(TZ(SetZarvoEqualizer)(d, &eq));
  // The first key, three bands of 1 without the enable, was written before the refusal. The keys
  // after it never were.
  EXPECT_EQ(Fx(PKEY_Eq_Bands0to2), 0x00010101u);
  EXPECT_EQ(Fx(PKEY_Eq_Bands3to6), 0xDEADBEEFu);
  EXPECT_EQ(Fx(PKEY_Eq_Bands7to9), 0xDEADBEEFu);
  SimFailEndpointPropertyWrites(1, 1);
  _KexaVelkor velkor{1, 1, 1};
  EXPECT_FALSE(TZ(SetKexaVelkorConfig)(d, &velkor));
  EXPECT_EQ(Fx(PKEY_Headphone_Upmix), 0x0101u);  // the later write is still made
  SimFailEndpointPropertyWrites(3, 1);  // inside the reset, the equaliser's second key
  EXPECT_FALSE(TZ(SetAPOFirstTimeReset)(d));
  EXPECT_EQ(Fx(PKEY_Headphone_Upmix), 0x0001u);  // and the steps after it were made
  SimFailEndpointPropertyWrites(0, 0);
  // With this version's policy-configuration class unavailable, a single-key write fails as well.
  SimSetSystemClassAvailable(GetParam().dwMinor == 0 ? CLSID_PolicyConfigVista : CLSID_PolicyConfigWin7, false);
  EXPECT_FALSE(TZ(SetKexaKorvathBoostGain)(d, 3));
  SimSetSystemClassAvailable(GetParam().dwMinor == 0 ? CLSID_PolicyConfigVista : CLSID_PolicyConfigWin7, true);
}

TEST_P(TamzorEndpointTest, SampleRateIsSwitchedThroughThePolicyConfiguration) {
  IMMDevice* d = Endpoint();
  // Stores a raw format blob under the device-format key of the ordinary store, which is where the
  // sample-rate exports read it.
  auto setFormat = [](const void* data, ULONG cb) {
    IPropertyStore* store = SimEndpointStore(kTamzorEndpoint, false);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_BLOB;
    v.blob.cbSize = cb;
    v.blob.pBlobData = static_cast<BYTE*>(const_cast<void*>(data));
    store->SetValue(PKEY_AudioEngine_DeviceFormat, v);
    store->Release();
  };
  EXPECT_FALSE(TZ(IsKexaSupportCurrentSampleRate)(d));  // no format at all
  WAVEFORMATEXTENSIBLE format{};
  // Six 16-bit channels at 44100: a 12-byte block, 44100 × 12 bytes a second, and a cbSize of 22
  // for the extensible tail.
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 6, 44100, 44100 * 12, 12, 16, 22};
  format.dwChannelMask = 0x3F;
  setFormat(&format, sizeof format);
  // 44100 is not the supported rate, so the check fails.
  EXPECT_FALSE(TZ(IsKexaSupportCurrentSampleRate)(d));
  SimTakeSystemInterfaceCalls();
  // The switch is made with exactly one call, through this version's format slot.
  ASSERT_TRUE(TZ(SetCurrentSampleRateToKexaSupported)(d));
  EXPECT_EQ(SimTakeSystemInterfaceCalls(), std::vector<std::string>{GetParam().setFormat});
  EXPECT_TRUE(TZ(IsKexaSupportCurrentSampleRate)(d));
  ASSERT_TRUE(TZ(SetCurrentSampleRateToKexaSupported)(d));
  EXPECT_TRUE(SimTakeSystemInterfaceCalls().empty());  // already 48000: nothing written
  IPropertyStore* store = SimEndpointStore(kTamzorEndpoint, false);
  PROPVARIANT v;
  store->GetValue(PKEY_AudioEngine_DeviceFormat, &v);
  store->Release();
  ASSERT_EQ(v.vt, VT_BLOB);
  // 40 bytes: the 18-byte base format plus the 22 bytes of extension.
  ASSERT_EQ(v.blob.cbSize, 40u);
  WAVEFORMATEXTENSIBLE written;
  std::memcpy(&written, v.blob.pBlobData, sizeof written);
  PropVariantClear(&v);
  EXPECT_EQ(written.Format.nSamplesPerSec, 48000u);
  // The byte rate follows the new rate, 48000 × 12, and the channel mask is kept.
  EXPECT_EQ(written.Format.nAvgBytesPerSec, 48000u * 12);
  EXPECT_EQ(written.dwChannelMask, 0x3Fu);
  EXPECT_FALSE(TZ(SetKexaKorvathBoostGain)(nullptr, 3));

  // A format longer than the 40 bytes copied is refused; a blob shorter than them is not read.
  format.Format.cbSize = 200;
  // An 18-byte header that announces 200 bytes of extension.
  std::vector<uint8_t> longFormat(18 + 200, 0);
  std::memcpy(longFormat.data(), &format, sizeof format);
  setFormat(longFormat.data(), static_cast<ULONG>(longFormat.size()));
  EXPECT_FALSE(TZ(SetCurrentSampleRateToKexaSupported)(d));
  format.Format.cbSize = 0;
  format.Format.nSamplesPerSec = 48000;
  // Only 18 bytes are stored although the rate is already 48000, so the check fails.
  setFormat(&format, 18);
  EXPECT_FALSE(TZ(IsKexaSupportCurrentSampleRate)(d));
  EXPECT_TRUE(SimTakeSystemInterfaceCalls().empty());
}

// The version is classified once at load, from the long version record or, when the query refuses
// that, the short one: 6.0 takes Vista's interfaces, any later 6.x Windows 7's; XP refuses
// notification; 5.0, other majors and a version that cannot be read make every read and write fail.
TEST_F(TamzorTest, WindowsVersionIsClassifiedAtLoad) {
  Load(6, 1);
  HWND program = SimCreateForeignWindow(u"AfxFrameOrView", u"Kexa Audio Center");
  // nFailingQueries refuses that many version queries at load. With 1 the short record is used;
  // with 2 the version cannot be read, so even 6.1 makes every read fail.
  struct tCase {
    DWORD dwMajor, dwMinor;
    int nFailingQueries;
    const char* fxStoreSlot;  // null: the read fails without any call
    BOOL bRegisters;
  } cases[] = {
      {6, 0, 0, "EndpointFxStoreVista:5", TRUE}, {6, 0, 1, "EndpointFxStoreVista:5", TRUE},
      {6, 2, 1, "EndpointFxStoreWin7:5", TRUE},  {6, 1, 2, nullptr, TRUE},
      {5, 0, 0, nullptr, TRUE},                  {5, 1, 0, nullptr, FALSE},
      {5, 2, 1, nullptr, FALSE},                 {4, 10, 0, nullptr, TRUE},
      {10, 0, 0, nullptr, TRUE},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dwMajor << "." << c.dwMinor << ", failing queries " << c.nFailingQueries);
    // Failures are armed between unload and load because classification happens only in
    // LoadTamzor.
    UnloadTamzor();
    SimFailVersionQueries(c.nFailingQueries);
    LoadTamzor(c.dwMajor, c.dwMinor);
    SimFailVersionQueries(0);
    SimTakeSystemInterfaceCalls();
    tEQFeatures eq{};
    // A read succeeds only for a classified 6.x version, and it makes exactly one call, to that
    // version's fx-store slot.
    EXPECT_EQ(TZ(GetZarvoEqualizer)(Endpoint(), &eq, nullptr), c.fxStoreSlot != nullptr);
    EXPECT_EQ(SimTakeSystemInterfaceCalls(),
              c.fxStoreSlot != nullptr ? std::vector<std::string>{c.fxStoreSlot} : std::vector<std::string>{});
    // Only 5.1 and 5.2 refuse registration. 5.0, other majors and an unreadable version still
    // register.
    EXPECT_EQ(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint), c.bRegisters);
    TZ(UnregisterAudioDeviceCallbackFunction)();
  }
  SimDestroyForeignWindow(program);
}

// 6.3 uses the same Windows 7 slots as 6.1.
INSTANTIATE_TEST_SUITE_P(Versions, TamzorEndpointTest,
                         testing::Values(tVersion{6, 0, "PolicyConfigVista:11", "PolicyConfigVista:5", "EndpointFxStoreVista:5"},
                                         tVersion{6, 1, "PolicyConfigWin7:12", "PolicyConfigWin7:6", "EndpointFxStoreWin7:5"},
                                         tVersion{6, 3, "PolicyConfigWin7:12", "PolicyConfigWin7:6", "EndpointFxStoreWin7:5"}),
                         [](const testing::TestParamInfo<tVersion>& info) {
                           return "Windows" + std::to_string(info.param.dwMajor) + "_" + std::to_string(info.param.dwMinor);
                         });

}  // namespace
