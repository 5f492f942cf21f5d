// Moving the pages' records to and from the endpoint's effects store. Each function takes the
// store, a mode (non-zero reads, zero writes) and the record; E_POINTER for a NULL store, else
// the HRESULT of its last store call. Writes are VT_UI4 values; nothing is committed.
#pragma once

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_records.h"
#include "platform/audio/property_store.h"

// PKEY_AudioEndpoint_Disable_SysFx as 0 or 1; a read that finds no VT_UI4 leaves *pValue.
HRESULT AccessDisableSysFx(IPropertyStore* pStore, int bGet, int* pValue);
// The three equaliser keys in order; a read stops at the first key that fails or holds no VT_UI4
// (the enable is taken from the first key even then), leaving the later bands as they were.
HRESULT AccessEQFeatures(IPropertyStore* pStore, int bGet, tEQFeatures* pEq);
// The four environment keys in order, stopping at the first failed call; szName and sReserved are
// neither read nor stored.
HRESULT AccessEMFeatures(IPropertyStore* pStore, int bGet, tEMFeatures* pEm);
// An index above 12 on entry: S_FALSE, nothing done. Write: the preset row (enabled). Read: the
// row equal in the seven levels, PRESET_NOT_FOUND when none is.
HRESULT AccessEMPresetIndex(IPropertyStore* pStore, int bGet, UINT* pIndex);
// PKEY_Tyvorn_Config; a read decodes whatever came back (an absent key gives all 0).
HRESULT AccessKexaTyvorn(IPropertyStore* pStore, int bGet, _KexaBrivoTyvorn* pTyvorn);

// A read from the flat record (FlatEQFeatures), the driver's own default.
HRESULT ReadEQFeatures(IPropertyStore* pStore, tEQFeatures* pEq);
// Holds every band to the sliders' scale (EQ_BAND_MIN..EQ_BAND_MAX), as a slider shows it. Another program may have
// stored any byte; a change the user makes writes only bands of the scale.
void HoldEQBandsInScale(tEQFeatures* pEq);

// Reads a first-run marker; when it fails or holds no VT_UI4, writes it as 0 and answers true.
bool TakeFirstRun(IPropertyStore* pStore, const PROPERTYKEY& marker);
