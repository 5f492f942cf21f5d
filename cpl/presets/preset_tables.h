// The equaliser and environment presets offered to users, with their reverse lookups. One table
// of values; the names differ where a deliverable's clients rely on its own spelling.
#pragma once

#include <windows.h>
#include "effect_keys/effect_records.h"

inline constexpr UINT EQ_PRESET_COUNT = 8;
inline constexpr UINT EM_PRESET_COUNT = 13;
inline constexpr UINT PRESET_NOT_FOUND = 0xFFFFFFFF;

// Ten band codes per row (code - 20 = dB), band 0 the lowest: NONE, Classic, Vocal, Jazz, Pop,
// Rock, Dance, Party.
extern const int32_t EQ_PRESET_TABLE[EQ_PRESET_COUNT][10];
// Environment rows, every one enabled; row 0 "None" has every level at 0. szName holds the
// control-panel pages' names.
extern const tEMFeatures EM_PRESET_TABLE[EM_PRESET_COUNT];

enum ePresetNames {
  kPresetNamesPages,           // the control-panel pages
  kPresetNamesControlLibrary,  // the control library: row 7 reads "Living Roomr", as its clients stored it
};
// Null for an index outside the table.
const WCHAR* EqPresetName(UINT index);
const WCHAR* EmPresetName(UINT index, ePresetNames names);

// The first row whose ten codes all equal the bands; 0 ("NONE") when none does.
UINT FindEqPreset(const int32_t aBands[10]);
// The first row equal in sAGain, sRoomSize, sDamp, iVolumeShift, sDry, sWet and sDelay (the
// enable and the name are not compared); PRESET_NOT_FOUND when none is.
UINT FindEmPreset(const tEMFeatures& env);
