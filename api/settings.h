// Reading and writing one DWORD setting through the library's transport, and the records that
// span several keys.
#pragma once

#include "api/audio_api.h"
#include "effect_keys/effect_keys.h"

// One read: its result, and the value when the key held a VT_UI4. Any other type (a key never
// written, a string, a blob) reads as absent: value 0. dwInteger is the value whatever its
// integer type (IntegerOfValue), for the readers that decode any.
struct tDwordRead {
  bool bRead;
  bool bUi4;
  DWORD value;
  DWORD dwInteger;
};
tDwordRead ReadDword(IMMDevice* pDevice, const PROPERTYKEY& key);
BOOL WriteDword(IMMDevice* pDevice, const PROPERTYKEY& key, DWORD value);

// The three equaliser keys into a record that starts flat (FlatEQFeatures), the driver's
// own default; decoding stops at the first key that is not a VT_UI4 or cannot be read. The
// result is that of the last read made.
BOOL ReadEqualizer(IMMDevice* pDevice, tEQFeatures* pEq);
// The keys in order, stopping at the first failed write.
BOOL WriteEqualizer(IMMDevice* pDevice, const tEQFeatures& eq);
BOOL WriteEnvironment(IMMDevice* pDevice, const tEMFeatures& env);

// Whether the controller with these ids answers the question; FALSE when there is no such device.
BOOL QueryControllerSupport(WORD wVendor, WORD wProduct, int iQuestion);
enum { kSupportsEqualizer, kSupportsEnvironment, kSupportsEffectA, kSupportsTyvorn, kSupportsEffectC };

// The control device can be opened (Windows XP).
BOOL IsControlDevicePresent();
