// The one table of effect property keys: every setting of the system is one DWORD
// under one of these keys, in the endpoint's effects store or the driver's registry.
#pragma once

#include "platform/base/guid.h"

// Value types of the keys, with the property-variant type numbers.
enum : uint16_t { EFFECT_KEY_UI4 = 19, EFFECT_KEY_BLOB = 65 };

struct tEffectKeyInfo {
  const char* pszName;
  const PROPERTYKEY* pKey;
  uint16_t vt;                // EFFECT_KEY_UI4 or EFFECT_KEY_BLOB
  DWORD dwDriverDefault;      // what the driver applies when the registry has no value
};

#define EFFECT_KEY_ROW(name, ...) extern const PROPERTYKEY name;
#include "effect_keys/effect_key_list.inc"
#undef EFFECT_KEY_ROW

// Every named key of the system, in the order of the list file.
extern const tEffectKeyInfo EFFECT_KEY_TABLE[];
extern const size_t EFFECT_KEY_COUNT;

// The driver's fifteen keys, in its order; all but the multichannel-input and active-streams
// keys are the thirteen effect keys it persists and re-applies.
extern const PROPERTYKEY* const DRIVER_KEY_TABLE[15];
// The headphone processing object's nine keys.
extern const PROPERTYKEY* const HEADPHONE_APO_KEY_TABLE[9];

// Lookups; null when nothing matches.
const tEffectKeyInfo* FindEffectKeyByName(const char* pszName);
const tEffectKeyInfo* FindEffectKey(const PROPERTYKEY& key);
