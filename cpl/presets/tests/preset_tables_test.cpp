// The preset tables' lookups and names.
#include <gtest/gtest.h>

#include "cpl/presets/preset_tables.h"
#include "platform/base/wide_string.h"

namespace {

TEST(PresetTables, EqualiserLookupTakesTheFirstEqualRowOrNone) {
  struct tCase {
    int32_t bands[10];
    UINT expected;
  } cases[] = {
      {{20, 20, 20, 20, 20, 20, 20, 20, 20, 20}, 0},
      {{20, 20, 20, 20, 20, 20, 15, 15, 15, 10}, 1},
      {{12, 16, 18, 22, 25, 28, 25, 22, 18, 16}, 2},
      {{28, 28, 20, 20, 20, 20, 20, 20, 28, 28}, 7},
      {{28, 28, 20, 20, 20, 20, 20, 20, 28, 29}, 0},  // custom: shows as the first preset
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  // The last two cases, one band off by one from Party and all-zero bands, both fall back to 0
  // because no row matches.
  for (const tCase& c : cases) EXPECT_EQ(FindEqPreset(c.bands), c.expected);
}

TEST(PresetTables, EnvironmentLookupComparesTheSevenLevelsOnly) {
  tEMFeatures env{};
  EXPECT_EQ(FindEmPreset(env), 0u);  // "None": every level 0
  // Row 5 with its enable, name and reserved field changed must still be found, since none of
  // those three is compared.
  env = EM_PRESET_TABLE[5];
  env.bEnable = 0;
  env.szName[0] = u'?';
  env.sReserved = 7;
  EXPECT_EQ(FindEmPreset(env), 5u);
  struct tCase {
    int32_t tEMFeatures::*field;
  } fields[] = {{&tEMFeatures::sAGain}, {&tEMFeatures::sRoomSize}, {&tEMFeatures::sDamp}, {&tEMFeatures::iVolumeShift},
                {&tEMFeatures::sDry},   {&tEMFeatures::sWet},      {&tEMFeatures::sDelay}};
  // Raising each compared level by one in turn must lose the match, so every one of the seven
  // fields takes part.
  for (const tCase& c : fields) {
    tEMFeatures changed = EM_PRESET_TABLE[5];
    changed.*c.field += 1;
    EXPECT_EQ(FindEmPreset(changed), PRESET_NOT_FOUND);
  }
  // "Club" by its literal values.
  tEMFeatures club{1, {}, 22936, 27851, 11468, 0, 15000, 15000, 0, 0};
  EXPECT_EQ(FindEmPreset(club), 1u);
  // Underwater with bEnable 0 still answers 12: the enable is not a key of the search.
  tEMFeatures underwater{0, {}, 19659, 0, 8568, 4810, 0, 13077, 0, 0};
  EXPECT_EQ(FindEmPreset(underwater), 12u);
}

TEST(PresetTables, NamesPerDeliverable) {
  const char* eq[] = {"NONE", "Classic", "Vocal", "Jazz", "Pop", "Rock", "Dance", "Party"};
  // EqPresetName agrees with the table's eight names; index 8, one past the end, answers null.
  for (UINT i = 0; i < 8; ++i) EXPECT_EQ(Utf8FromWide(EqPresetName(i)), eq[i]);
  EXPECT_EQ(EqPresetName(8), nullptr);
  const char* em[] = {"None",   "Club",   "Auditorium", "Bathroom", "Church",  "Concert Hall", "Forest",
                      "Living Room", "Mountains", "Quarry",     "Stadium",  "Theater", "Underwater"};
  for (UINT i = 0; i < 13; ++i) {
    EXPECT_EQ(Utf8FromWide(EmPresetName(i, kPresetNamesPages)), em[i]);
    // Both name sets agree except at row 7; every row is also checked to be enabled with sReserved
    // 0.
    EXPECT_EQ(Utf8FromWide(EmPresetName(i, kPresetNamesControlLibrary)), i == 7 ? "Living Roomr" : em[i]);
    EXPECT_EQ(EM_PRESET_TABLE[i].bEnable, 1);
    EXPECT_EQ(EM_PRESET_TABLE[i].sReserved, 0);
  }
  EXPECT_EQ(EmPresetName(13, kPresetNamesPages), nullptr);
  // The largest UINT is also out of range and gives null rather than wrapping.
  EXPECT_EQ(EmPresetName(0xFFFFFFFF, kPresetNamesControlLibrary), nullptr);
}

}  // namespace
