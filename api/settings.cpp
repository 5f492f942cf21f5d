/*
 * Reads and writes single DWORD endpoint settings through g_AudioApi, and builds the equaliser and
 * environment records out of several such keys. ReadDword keeps three results apart: whether the
 * read succeeded, whether the value was a VT_UI4, and the value's integer of any type. The record
 * functions use the Encode and Decode helpers to turn a record into three or four DWORDs, then
 * write them in a fixed key order. QueryControllerSupport answers its question by opening the HID
 * controller for the vendor and product ids.
 */
#include "api/settings.h"

#include <memory>

#include "cpl/hid/zarvo_hid_device.h"
#include "effect_keys/effect_encoding.h"

tDwordRead ReadDword(IMMDevice* pDevice, const PROPERTYKEY& key) {
  PROPVARIANT value;
  tDwordRead read{SUCCEEDED(g_AudioApi.ReadSetting(pDevice, key, &value)), false, 0, 0};
  if (read.bRead && value.vt == VT_UI4) {
    read.bUi4 = true;
    read.value = value.ulVal;
  }
  // dwInteger is filled on any successful read, whatever the type, so callers that accept VT_I4 or
  // VT_I8 read it rather than value.
  if (read.bRead) read.dwInteger = IntegerOfValue(value);
  PropVariantClear(&value);
  return read;
}

BOOL WriteDword(IMMDevice* pDevice, const PROPERTYKEY& key, DWORD value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return SUCCEEDED(g_AudioApi.WriteSetting(pDevice, key, v)) ? TRUE : FALSE;
}

BOOL ReadEqualizer(IMMDevice* pDevice, tEQFeatures* pEq) {
  static const PROPERTYKEY* const kKeys[3] = {&PKEY_Eq_Bands0to2, &PKEY_Eq_Bands3to6, &PKEY_Eq_Bands7to9};
  DWORD values[3];
  // Starting from the flat record's encoding means a key that is never read decodes as flat rather
  // than as uninitialised data.
  EncodeEqFeatures(FlatEQFeatures(), values);
  tDwordRead read{};
  for (int i = 0; i < 3; ++i) {
    read = ReadDword(pDevice, *kKeys[i]);
    // The first failed read or non-VT_UI4 value stops the loop, so the keys after it keep their
    // flat encoding even if they could have been read.
    if (!read.bUi4) break;
    values[i] = read.value;
  }
  DecodeEqFeatures(values, pEq);
  // read holds only the last attempt. Failing on the second key returns FALSE although the first
  // was read, while a readable non-VT_UI4 value still returns TRUE.
  return read.bRead ? TRUE : FALSE;
}

BOOL WriteEqualizer(IMMDevice* pDevice, const tEQFeatures& eq) {
  DWORD values[3];
  EncodeEqFeatures(eq, values);
  // && short-circuits, so a refused write leaves the keys before it written and skips every key
  // after it.
  return WriteDword(pDevice, PKEY_Eq_Bands0to2, values[0]) && WriteDword(pDevice, PKEY_Eq_Bands3to6, values[1]) &&
                 WriteDword(pDevice, PKEY_Eq_Bands7to9, values[2])
             ? TRUE
             : FALSE;
}

BOOL WriteEnvironment(IMMDevice* pDevice, const tEMFeatures& env) {
  DWORD values[4];
  EncodeEnvironment(env, values);
  // The same stop-at-first-failure order applies to the four environment keys, with the
  // enable/volume key first.
  return WriteDword(pDevice, PKEY_Env_EnableVolume, values[0]) && WriteDword(pDevice, PKEY_Env_DryWet, values[1]) &&
                 WriteDword(pDevice, PKEY_Env_RoomDamp, values[2]) && WriteDword(pDevice, PKEY_Env_DelayGain, values[3])
             ? TRUE
             : FALSE;
}

BOOL QueryControllerSupport(WORD wVendor, WORD wProduct, int iQuestion) {
  // Every question opens the device again: nothing is cached between calls.
  std::unique_ptr<CZarvoHidDevice> chip(CreateZarvoHidDevice(wVendor, wProduct));
  // If no controller matches the vendor and product pair, every question answers FALSE.
  if (chip == nullptr) return FALSE;
  switch (iQuestion) {
    case kSupportsEqualizer: return chip->SupportsEqualizer();
    case kSupportsEnvironment: return chip->SupportsEnvironment();
    case kSupportsEffectA: return chip->Supports3rdPartyEffectA();
    case kSupportsTyvorn: return chip->SupportsKexaTyvorn();
    case kSupportsEffectC: return chip->Supports3rdPartyEffectC();
    // A question number outside the enumeration answers FALSE rather than failing.
    default: return FALSE;
  }
}
