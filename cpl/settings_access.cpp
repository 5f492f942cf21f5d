/*
 * Store accessors over the key encoders: each checks its pointers, then either encodes the record
 * into VT_UI4 words written in key order, or reads the keys back and decodes them into the
 * caller's record. The preset index builds on the environment access and the preset table.
 */
#include "cpl/settings_access.h"

#include <mmdeviceapi.h>
#include "cpl/endpoint_context.h"
#include "cpl/presets/preset_tables.h"
#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"

namespace {

// A VT_UI4 owns no memory, so the variant is not cleared after SetValue.
HRESULT WriteDword(IPropertyStore* pStore, const PROPERTYKEY& key, DWORD dwValue) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = dwValue;
  return pStore->SetValue(key, value);
}

// The keys in order, stopping at the first failed write.
HRESULT WriteDwords(IPropertyStore* pStore, const PROPERTYKEY* const* keys, const DWORD* values, int n) {
  HRESULT hr = S_OK;
  // Keys written before a failure stay written; the failed key's HRESULT is returned.
  for (int i = 0; i < n && SUCCEEDED(hr); ++i) hr = WriteDword(pStore, *keys[i], values[i]);
  return hr;
}

const PROPERTYKEY* const kEqKeys[3] = {&PKEY_Eq_Bands0to2, &PKEY_Eq_Bands3to6, &PKEY_Eq_Bands7to9};
const PROPERTYKEY* const kEmKeys[4] = {&PKEY_Env_EnableVolume, &PKEY_Env_DryWet, &PKEY_Env_RoomDamp,
                                       &PKEY_Env_DelayGain};

}  // namespace

HRESULT AccessDisableSysFx(IPropertyStore* pStore, int bGet, int* pValue) {
  if (pStore == nullptr) return E_POINTER;
  if (pValue == nullptr) return E_INVALIDARG;
  // Any non-zero value is stored as 1.
  if (!bGet) return WriteDword(pStore, PKEY_AudioEndpoint_Disable_SysFx, *pValue != 0 ? 1 : 0);
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = pStore->GetValue(PKEY_AudioEndpoint_Disable_SysFx, &value);
  if (SUCCEEDED(hr) && value.vt == VT_UI4) *pValue = value.ulVal != 0 ? 1 : 0;
  PropVariantClear(&value);
  return hr;
}

HRESULT AccessEQFeatures(IPropertyStore* pStore, int bGet, tEQFeatures* pEq) {
  if (pStore == nullptr) return E_POINTER;
  if (pEq == nullptr) return E_INVALIDARG;
  DWORD values[3];
  if (!bGet) {
    EncodeEqFeatures(*pEq, values);
    return WriteDwords(pStore, kEqKeys, values, 3);
  }
  HRESULT hr = S_OK;
  for (int key = 0; key < 3; ++key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    hr = pStore->GetValue(*kEqKeys[key], &value);
    // The equaliser takes VT_UI4 alone: another type ends the read and clears the enable.
    const bool bWord = SUCCEEDED(hr) && value.vt == VT_UI4;
    const DWORD word = bWord ? value.ulVal : 0;
    PropVariantClear(&value);
    if (key == 0) pEq->enable = DecodeEqEnable(word);
    if (!bWord) break;
    // Reached only for a VT_UI4 word; when the second key fails, the first key's bands are decoded
    // and those of the later keys keep their previous values.
    DecodeEqKeyBands(key, word, pEq->band);
  }
  return hr;
}

HRESULT AccessEMFeatures(IPropertyStore* pStore, int bGet, tEMFeatures* pEm) {
  if (pStore == nullptr) return E_POINTER;
  if (pEm == nullptr) return E_INVALIDARG;
  DWORD values[4];
  if (!bGet) {
    EncodeEnvironment(*pEm, values);
    return WriteDwords(pStore, kEmKeys, values, 4);
  }
  HRESULT hr = S_OK;
  int nRead = 0;
  for (; nRead < 4; ++nRead) {
    PROPVARIANT value;
    PropVariantInit(&value);
    hr = pStore->GetValue(*kEmKeys[nRead], &value);
    // nRead ends as the count of successful calls: a failure at the third key leaves it at 2.
    values[nRead] = TakeDwordValue(&value);
    if (FAILED(hr)) break;
  }
  // Only the fields of the keys read change.
  tEMFeatures decoded = *pEm;
  for (int i = nRead; i < 4; ++i) values[i] = 0;
  DecodeEnvironment(values, &decoded);
  // Key 0 carries the enable and volume shift, key 1 dry and wet, key 2 room size and damp, key 3
  // delay and gain; with nRead 2 the last four fields keep their earlier values.
  if (nRead > 0) {
    pEm->bEnable = decoded.bEnable;
    pEm->iVolumeShift = decoded.iVolumeShift;
  }
  if (nRead > 1) {
    pEm->sDry = decoded.sDry;
    pEm->sWet = decoded.sWet;
  }
  if (nRead > 2) {
    pEm->sRoomSize = decoded.sRoomSize;
    pEm->sDamp = decoded.sDamp;
  }
  if (nRead > 3) {
    pEm->sDelay = decoded.sDelay;
    pEm->sAGain = decoded.sAGain;
  }
  return hr;
}

HRESULT AccessEMPresetIndex(IPropertyStore* pStore, int bGet, UINT* pIndex) {
  if (pStore == nullptr) return E_POINTER;
  if (pIndex == nullptr) return E_INVALIDARG;
  // The check runs before a read as well, so a read needs an in-range index on entry; a
  // PRESET_NOT_FOUND left from an earlier read gives S_FALSE.
  if (*pIndex >= EM_PRESET_COUNT) return S_FALSE;
  if (!bGet) {
    tEMFeatures row = EM_PRESET_TABLE[*pIndex];
    return AccessEMFeatures(pStore, 0, &row);
  }
  *pIndex = PRESET_NOT_FOUND;
  tEMFeatures em{};
  HRESULT hr = AccessEMFeatures(pStore, 1, &em);
  // On a failed read *pIndex stays PRESET_NOT_FOUND.
  if (FAILED(hr)) return hr;
  *pIndex = FindEmPreset(em);
  return hr;
}

HRESULT AccessKexaTyvorn(IPropertyStore* pStore, int bGet, _KexaBrivoTyvorn* pTyvorn) {
  if (pStore == nullptr) return E_POINTER;
  if (pTyvorn == nullptr) return E_INVALIDARG;
  if (!bGet) return WriteDword(pStore, PKEY_Tyvorn_Config, EncodeTyvorn(*pTyvorn));
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = pStore->GetValue(PKEY_Tyvorn_Config, &value);
  // Decoded regardless of hr, so a failed read still overwrites every field of the record.
  DecodeTyvorn(TakeDwordValue(&value), pTyvorn);
  return hr;
}

HRESULT ReadEQFeatures(IPropertyStore* pStore, tEQFeatures* pEq) {
  *pEq = FlatEQFeatures();
  return AccessEQFeatures(pStore, 1, pEq);
}

void HoldEQBandsInScale(tEQFeatures* pEq) {
  for (int32_t& band : pEq->band) band = band < EQ_BAND_MIN ? EQ_BAND_MIN : band > EQ_BAND_MAX ? EQ_BAND_MAX : band;
}

bool TakeFirstRun(IPropertyStore* pStore, const PROPERTYKEY& marker) {
  if (pStore == nullptr) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = pStore->GetValue(marker, &value);
  // Any failure or any type other than VT_UI4 counts as a first run; the marker's stored value
  // itself is never looked at.
  const bool bFirst = FAILED(hr) || value.vt != VT_UI4;
  PropVariantClear(&value);
  // The write's HRESULT is dropped: the answer rests on the read alone, and later calls answer
  // false once this write has landed.
  if (bFirst) WriteDword(pStore, marker, 0);
  return bFirst;
}
