/*
 * Checks the key tables and the encoders against fixed expected values: unique names and keys,
 * both lookups, the driver table's order and equaliser defaults, the headphone byte layouts,
 * equaliser packing and gains, environment fields and their two level conversions, and the matrix
 * up-mix packing. Each expected value is worked out by hand from the bit layout the encoders use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"

namespace {

TEST(EffectKeyTable, NamesAndKeysAreUnique) {
  std::set<std::string> names;
  for (size_t i = 0; i < EFFECT_KEY_COUNT; ++i) {
    const tEffectKeyInfo& row = EFFECT_KEY_TABLE[i];
    // insert reports false for a name seen before.
    EXPECT_TRUE(names.insert(row.pszName).second) << row.pszName;
    EXPECT_EQ(FindEffectKeyByName(row.pszName), &row);
    // The lookup returns the first row with a key, so getting another row back shows a repeated
    // key.
    EXPECT_EQ(FindEffectKey(*row.pKey), &row) << row.pszName << " shares its key with another row";
  }
  // strcmp needs an exact match, so a trailing underscore finds nothing.
  EXPECT_EQ(FindEffectKeyByName("PKEY_Headphone_Surround_"), nullptr);
  EXPECT_EQ(FindEffectKeyByName(nullptr), nullptr);
}

TEST(EffectKeyTable, DriverTableHoldsItsFifteenKeysWithTheirDefaults) {
  const char* expected[15] = {"PKEY_Headphone_Reserved0",     "PKEY_Headphone_SurroundOption",
                              "PKEY_Headphone_Surround",      "PKEY_Headphone_BassEnhance",
                              "PKEY_Headphone_VoiceClarity",  "PKEY_Headphone_Upmix",
                              "PKEY_Headphone_MultichannelInput", "PKEY_Headphone_ActiveStreams",
                              "PKEY_Eq_Bands0to2",            "PKEY_Eq_Bands3to6",
                              "PKEY_Eq_Bands7to9",            "PKEY_Env_EnableVolume",
                              "PKEY_Env_DryWet",              "PKEY_Env_RoomDamp",
                              "PKEY_Env_DelayGain"};
  for (int i = 0; i < 15; ++i) {
    const tEffectKeyInfo* row = FindEffectKey(*DRIVER_KEY_TABLE[i]);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->pszName, expected[i]);
  }
  // These defaults are the flat encoding: 0x14 is code 20 in each used byte.
  EXPECT_EQ(FindEffectKeyByName("PKEY_Eq_Bands0to2")->dwDriverDefault, 0x00141414u);
  EXPECT_EQ(FindEffectKeyByName("PKEY_Eq_Bands3to6")->dwDriverDefault, 0x14141414u);
  EXPECT_EQ(FindEffectKeyByName("PKEY_Eq_Bands7to9")->dwDriverDefault, 0x00141414u);
  EXPECT_EQ(FindEffectKeyByName("PKEY_Env_EnableVolume")->dwDriverDefault, 0u);
}

TEST(HeadphoneEncoding, SwitchesAndLevels) {
  struct Case {
    DWORD value;
    bool surroundOn;
    bool levelOn;
    float level;
  } cases[] = {
      {0x10, false, true, 0.0f}, {0x01, true, true, 0.0f}, {0x0F, true, true, 0.0f},
      {0x0401, true, true, 2.0f}, {0x0400, false, false, 2.0f}, {0xFF01, true, true, 127.5f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHeadphoneSurround(c.value), c.surroundOn) << std::hex << c.value;
    EXPECT_EQ(DecodeHeadphoneLevel(c.value).bEnable, c.levelOn) << std::hex << c.value;
    EXPECT_EQ(DecodeHeadphoneLevel(c.value).fLevel, c.level) << std::hex << c.value;
  }
  EXPECT_EQ(EncodeHeadphoneLevel(1, 4), 0x0401u);
  // 0x101 keeps its low byte 0x01, and 0x1FF keeps 0xFF.
  EXPECT_EQ(EncodeHeadphoneLevel(0x101, 0x1FF), 0xFF01u);  // each field reduced to its byte
  // Only the low four bits survive: 0x13 & 0xF is 3.
  EXPECT_EQ(EncodeHeadphoneSurround(0x13), 0x3u);
  // The control library writes up-mix on with its mode byte and reads mode 2 back as 1; the
  // engine is handed the whole mode byte.
  DWORD upmix = EncodeHeadphoneUpmix(2);
  EXPECT_EQ(upmix, 0x0201u);
  // The mode is cut to its byte, so 0x102 encodes like 2.
  EXPECT_EQ(EncodeHeadphoneUpmix(0x102), 0x0201u);
  EXPECT_EQ(EncodeHeadphoneUpmix(0), 0x0001u);
  EXPECT_TRUE(DecodeHeadphoneUpmix(upmix).bEnable);
  EXPECT_EQ(DecodeHeadphoneUpmix(upmix).nMode, 2);
  // A mode byte with byte 0 clear still reads as off.
  EXPECT_FALSE(DecodeHeadphoneUpmix(0x0200).bEnable);
  const struct {
    DWORD value;
    int32_t mode;
  } readBack[] = {{0x0201, 1}, {0xFF01, 1}, {0x0101, 1}, {0x0001, 0}, {0x0000, 0}, {0x10001, 0}, {0x0200, 1}};
  for (const auto& c : readBack) EXPECT_EQ(DecodeHeadphoneUpmixMode(c.value), c.mode) << std::hex << c.value;
  // Any non-zero word is on.
  EXPECT_EQ(DecodeSurroundOption(0x100), 1);
  EXPECT_EQ(DecodeSurroundOption(0), 0);
}

TEST(EqualiserEncoding, FlatAndEnabledRecords) {
  tEQFeatures eq{};
  for (int& b : eq.band) b = 20;
  DWORD v[3];
  EncodeEqFeatures(eq, v);
  EXPECT_EQ(v[0], 0x00141414u);
  EXPECT_EQ(v[1], 0x14141414u);
  EXPECT_EQ(v[2], 0x00141414u);
  eq.enable = 1;
  EncodeEqFeatures(eq, v);
  EXPECT_EQ(v[0], 0x80141414u);

  // Band codes 0 and 40 are -20 and +20 dB for every processing reader.
  tEqParams params{};
  // Bytes 0x14, 0x00 and 0x28 give 0, -20 and +20 dB, and bit 31 sets the enable.
  ApplyEqKeyValue(0, 0x80280014u | 0x0000u, &params);
  EXPECT_EQ(params.iGainDB[0], 0);
  EXPECT_EQ(params.iGainDB[1], -20);
  EXPECT_EQ(params.iGainDB[2], 20);
  EXPECT_EQ(params.bEnable, 1);
  // 0x12 (18) gives -2 dB for band 3 and 0x15 (21) gives +1 dB for band 6.
  ApplyEqKeyValue(1, 0x15141312u, &params);
  EXPECT_EQ(params.iGainDB[3], -2);
  EXPECT_EQ(params.iGainDB[6], 1);
  EXPECT_EQ(params.bEnable, 1);  // only the first key carries the enable

  tEQFeatures back{};
  // The third value's bytes 0x14, 0x00 and 0x28 become bands 7, 8 and 9.
  DWORD values[3] = {0x80141414u, 0x15141312u, 0x00280014u};
  DecodeEqFeatures(values, &back);
  EXPECT_EQ(back.enable, 1);
  EXPECT_EQ(back.band[3], 0x12);
  EXPECT_EQ(back.band[7], 20);
  EXPECT_EQ(back.band[9], 40);
}

TEST(EnvironmentEncoding, FieldsAndLevels) {
  tEMFeatures env{};
  env.bEnable = 1;
  env.sDry = 15000;
  env.sWet = 15000;
  DWORD v[4];
  EncodeEnvironment(env, v);
  EXPECT_EQ(v[0], 0x80000000u);
  // 15000 is 0x3A98, in both halves.
  EXPECT_EQ(v[1], 0x3A983A98u);
  env.bEnable = 0;
  env.iVolumeShift = 5;
  EncodeEnvironment(env, v);
  // With the enable clear, only iVolumeShift remains, in the low bits.
  EXPECT_EQ(v[0], 0x00000005u);

  // The driver multiplies by 32769 x 2^-30, the system-effects objects divide by 32767: each is
  // its exact value (double holds both products and quotients closely enough) rounded once to
  // float, the two agree to one unit in the last place, and both give exactly 1.0 for 32767.
  // Only the low 16 bits count.
  for (DWORD field = 0; field <= 0xFFFF; ++field) {
    const float product = static_cast<float>(field * 32769.0 * std::ldexp(1.0, -30));
    const float quotient = static_cast<float>(field / 32767.0);
    const float a = EnvLevelByProduct(field), b = EnvLevelByQuotient(field);
    ASSERT_EQ(a, product) << field;
    ASSERT_EQ(b, quotient) << field;
    // The two conversions may differ by at most the gap from b to the next float above it.
    ASSERT_LE(std::fabs(a - b), std::nextafter(b, INFINITY) - b) << field;
  }
  EXPECT_EQ(EnvLevelByProduct(1), 3.05185094e-05f);  // 32769 x 2^-30
  EXPECT_EQ(EnvLevelByProduct(0x4000), 0.500015259f);  // 32769 x 2^-16, exact
  EXPECT_EQ(EnvLevelByProduct(32767), 1.0f);
  EXPECT_EQ(EnvLevelByQuotient(32767), 1.0f);
  EXPECT_EQ(EnvLevelByQuotient(15000), 15000.0f / 32767.0f);
  // Only the low 16 bits count, so 0x17FFF reads as 32767 and gives exactly 1.0.
  EXPECT_EQ(EnvLevelByProduct(0x17FFF), 1.0f);
  EXPECT_EQ(EnvLevelByQuotient(0x17FFF), 1.0f);
}

TEST(TyvornEncoding, BitsGainsAndModes) {
  _KexaBrivoTyvorn music{1, 1, 50, 30, 40};
  DWORD v = EncodeTyvorn(music);
  // Enable and Music bits, left gain in byte 2, right gain in byte 1, centre gain in byte 0.
  EXPECT_EQ(v, 0x80000000u | 0x08000000u | (30u << 16) | (40u << 8) | 50u);
  _KexaBrivoTyvorn modeTwo{1, 2, 50, 30, 40};
  EXPECT_EQ(EncodeTyvorn(modeTwo) & TYVORN_MUSIC_BIT, 0u);  // only mode 1 is Music
  _KexaBrivoTyvorn firstRun{0, 0, 50, 0, 0};
  // The first-run value is this record: gain 50 is 0x32, and every other field is zero.
  EXPECT_EQ(EncodeTyvorn(firstRun), TYVORN_FIRST_RUN_VALUE);
  _KexaBrivoTyvorn back{};
  DecodeTyvorn(v, &back);
  // The round trip is exact because mode is 1 and every gain fits its byte.
  EXPECT_EQ(std::memcmp(&back, &music, sizeof back), 0);
  EXPECT_EQ(TyvornGainFactor(150), 1.0f);
  EXPECT_EQ(TyvornGainFactor(100), 1.0f);
  EXPECT_EQ(TyvornGainFactor(50), 0.5f);
}

}  // namespace
