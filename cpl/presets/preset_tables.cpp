/*
 * Defines the preset value tables, the name lookups and the reverse searches over them;
 * environment names come from the table rows themselves, except where the control library spells
 * row 7 differently.
 */
#include "cpl/presets/preset_tables.h"

#include <cstring>

const int32_t EQ_PRESET_TABLE[EQ_PRESET_COUNT][10] = {
    {20, 20, 20, 20, 20, 20, 20, 20, 20, 20},  // NONE
    {20, 20, 20, 20, 20, 20, 15, 15, 15, 10},  // Classic
    {12, 16, 18, 22, 25, 28, 25, 22, 18, 16},  // Vocal
    {12, 18, 22, 22, 24, 23, 23, 22, 22, 22},  // Jazz
    {17, 23, 25, 27, 24, 18, 16, 16, 16, 16},  // Pop
    {28, 24, 16, 12, 18, 22, 28, 32, 32, 32},  // Rock
    {30, 26, 23, 20, 20, 14, 14, 14, 20, 20},  // Dance
    {28, 28, 20, 20, 20, 20, 20, 20, 28, 28},  // Party
};

// Kept in the same order as EQ_PRESET_TABLE, so one index names and values a row.
static const WCHAR* const kEqNames[EQ_PRESET_COUNT] = {u"NONE", u"Classic", u"Vocal", u"Jazz",
                                                        u"Pop",  u"Rock",    u"Dance", u"Party"};

//                 bEnable  szName            sAGain sRoomSize sDamp iVolumeShift sDry  sWet   sDelay sReserved
const tEMFeatures EM_PRESET_TABLE[EM_PRESET_COUNT] = {
    {1, u"None", 0, 0, 0, 0, 0, 0, 0, 0},
    {1, u"Club", 22936, 27851, 11468, 0, 15000, 15000, 0, 0},
    {1, u"Auditorium", 22816, 27842, 30254, 0, 32465, 2312, 0, 0},
    {1, u"Bathroom", 3006, 15181, 23598, 0, 0, 11123, 0, 0},
    {1, u"Church", 2856, 9319, 21644, 0, 6463, 2255, 0, 0},
    {1, u"Concert Hall", 150, 0, 8568, 4810, 19659, 6703, 6553, 0},
    {1, u"Forest", 0, 16500, 27500, 3307, 9079, 12776, 0, 0},
    {1, u"Living Room", 6555, 29761, 29761, 0, 29761, 10371, 0, 0},
    {1, u"Mountains", 6553, 32765, 14730, 3307, 23448, 4660, 0, 0},
    {1, u"Quarry", 451, 14580, 26755, 0, 17135, 6703, 0, 0},
    {1, u"Stadium", 1005, 32767, 0, 26545, 17992, 9018, 0, 0},
    {1, u"Theater", 6703, 26212, 8568, 4810, 32767, 0, 6553, 0},
    {1, u"Underwater", 19659, 0, 8568, 4810, 0, 13077, 0, 0},
};

const WCHAR* EqPresetName(UINT index) { return index < EQ_PRESET_COUNT ? kEqNames[index] : nullptr; }

const WCHAR* EmPresetName(UINT index, ePresetNames names) {
  if (index >= EM_PRESET_COUNT) return nullptr;
  // The control library's spelling of row 7; every other row, and every pages caller, gets szName.
  if (names == kPresetNamesControlLibrary && index == 7) return u"Living Roomr";
  return EM_PRESET_TABLE[index].szName;
}

UINT FindEqPreset(const int32_t aBands[10]) {
  for (UINT i = 0; i < EQ_PRESET_COUNT; ++i) {
    // Compares all ten 32-bit codes bytewise; bands of 20 everywhere match row 0, and a set
    // matching no row also answers 0, so a custom curve is reported as NONE.
    if (std::memcmp(EQ_PRESET_TABLE[i], aBands, sizeof EQ_PRESET_TABLE[i]) == 0) return i;
  }
  return 0;
}

UINT FindEmPreset(const tEMFeatures& env) {
  for (UINT i = 0; i < EM_PRESET_COUNT; ++i) {
    const tEMFeatures& row = EM_PRESET_TABLE[i];
    // The enable, szName and sReserved are left out, so a disabled copy of a row still finds it;
    // row 0 has every level 0, so a zeroed record answers 0.
    if (row.sAGain == env.sAGain && row.sRoomSize == env.sRoomSize && row.sDamp == env.sDamp &&
        row.iVolumeShift == env.iVolumeShift && row.sDry == env.sDry && row.sWet == env.sWet &&
        row.sDelay == env.sDelay) {
      return i;
    }
  }
  return PRESET_NOT_FOUND;
}
