/*
 * Passes a headphone key's value to ApplyHeadphoneKey and returns its result.
 */
#include "driver/headphone_params.h"

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"

bool ApplyHeadphoneParam(orvix::CHeadphoneEngine& engine, const PROPERTYKEY& key, DWORD value) {
  return ApplyHeadphoneKey(engine, key, value);
}
