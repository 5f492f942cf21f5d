/*
 * Expands the key list file twice through EFFECT_KEY_ROW: first into one PROPERTYKEY constant per
 * row, then into the table of name, key, value type and driver default in the same order. The two
 * fixed tables name the driver's and the headphone processing object's keys by pointer into those
 * constants. Both lookups scan the table in order and return the first match.
 */
#include "effect_keys/effect_keys.h"

#include <cstring>

#define EFFECT_KEY_ROW(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7, pid, vt, def) \
  const PROPERTYKEY name = {{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}, pid};
#include "effect_keys/effect_key_list.inc"
#undef EFFECT_KEY_ROW

const tEffectKeyInfo EFFECT_KEY_TABLE[] = {
#define EFFECT_KEY_ROW(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7, pid, vt, def) {#name, &name, vt, def},
#include "effect_keys/effect_key_list.inc"
#undef EFFECT_KEY_ROW
};
// Derived from the initialiser, so it follows the list file without a separate count.
const size_t EFFECT_KEY_COUNT = sizeof EFFECT_KEY_TABLE / sizeof EFFECT_KEY_TABLE[0];

// Fixed length and order; entries are pointers to the constants defined above.
const PROPERTYKEY* const DRIVER_KEY_TABLE[15] = {
    &PKEY_Headphone_Reserved0, &PKEY_Headphone_SurroundOption, &PKEY_Headphone_Surround,
    &PKEY_Headphone_BassEnhance, &PKEY_Headphone_VoiceClarity, &PKEY_Headphone_Upmix,
    &PKEY_Headphone_MultichannelInput, &PKEY_Headphone_ActiveStreams, &PKEY_Eq_Bands0to2,
    &PKEY_Eq_Bands3to6, &PKEY_Eq_Bands7to9, &PKEY_Env_EnableVolume,
    &PKEY_Env_DryWet, &PKEY_Env_RoomDamp, &PKEY_Env_DelayGain,
};

const PROPERTYKEY* const HEADPHONE_APO_KEY_TABLE[9] = {
    &PKEY_Headphone_Reserved0, &PKEY_Headphone_SurroundOption, &PKEY_Headphone_Reserved2,
    &PKEY_Headphone_Surround, &PKEY_Headphone_BassEnhance, &PKEY_Headphone_VoiceClarity,
    &PKEY_Headphone_Upmix, &PKEY_Headphone_MultichannelInput, &PKEY_Headphone_ActiveStreams,
};

const tEffectKeyInfo* FindEffectKeyByName(const char* pszName) {
  // A null name finds nothing rather than reaching strcmp.
  if (pszName == nullptr) return nullptr;
  for (const tEffectKeyInfo& info : EFFECT_KEY_TABLE) {
    if (std::strcmp(info.pszName, pszName) == 0) return &info;
  }
  return nullptr;
}

const tEffectKeyInfo* FindEffectKey(const PROPERTYKEY& key) {
  for (const tEffectKeyInfo& info : EFFECT_KEY_TABLE) {
    // Compares the whole key; if two rows shared a key, the earlier row would always win.
    if (*info.pKey == key) return &info;
  }
  return nullptr;
}
