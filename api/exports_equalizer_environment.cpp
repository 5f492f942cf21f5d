// The equaliser and environment exports.
#include <cstring>

#include "api/settings.h"
#include "cpl/presets/preset_tables.h"
#include "effect_keys/effect_encoding.h"

namespace {

// Copies the name with its terminator when both fit in cch characters; never writes past them.
BOOL CopyName(const WCHAR* name, WCHAR* buf, UINT cch) {
  // A null name, such as a failed lookup, gives FALSE.
  if (name == nullptr || buf == nullptr) return FALSE;
  // n counts the terminator, so a name of 4 characters needs cch of at least 5; with cch 4 nothing
  // is written.
  const size_t n = std::char_traits<WCHAR>::length(name) + 1;
  if (n > cch) return FALSE;
  std::memcpy(buf, name, n * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

extern "C" {

TAMZOR_API BOOL IsSupportedZarvoEqualizer(WORD vid, WORD pid) {
  return QueryControllerSupport(vid, pid, kSupportsEqualizer);
}

TAMZOR_API UINT GetZarvoEqualizerCount(void) { return EQ_PRESET_COUNT; }

TAMZOR_API BOOL GetZarvoEqualizerRange(UINT* pMin, UINT* pMax) {
  if (pMin == nullptr || pMax == nullptr) return FALSE;
  *pMin = EQ_BAND_MIN;
  *pMax = EQ_BAND_MAX;
  return TRUE;
}

TAMZOR_API BOOL GetZarvoEqualizerName(UINT index, WCHAR* buf, UINT cch) { return CopyName(EqPresetName(index), buf, cch); }

TAMZOR_API BOOL GetZarvoEqualizer(IMMDevice* pDevice, tEQFeatures* pEq, UINT* pPresetIndex) {
  if (pEq == nullptr) return FALSE;
  BOOL ok = ReadEqualizer(pDevice, pEq);
  // pPresetIndex is optional, and the index is matched from the bands that ReadEqualizer left in
  // pEq.
  if (pPresetIndex != nullptr) *pPresetIndex = FindEqPreset(pEq->band);
  return ok;
}

TAMZOR_API BOOL SetZarvoEqualizer(IMMDevice* pDevice, tEQFeatures* pEq) {
  return pEq != nullptr ? WriteEqualizer(pDevice, *pEq) : FALSE;
}

TAMZOR_API BOOL IsZarvoEqualizerEnable(IMMDevice* pDevice) {
  tEQFeatures eq;
  ReadEqualizer(pDevice, &eq);
  return eq.enable;
}

TAMZOR_API BOOL EnableZarvoEqualizer(IMMDevice* pDevice, BOOL enable) {
  tEQFeatures eq;
  // This is a read-modify-write that keeps the stored bands; a failed read writes nothing.
  if (!ReadEqualizer(pDevice, &eq)) return FALSE;
  eq.enable = enable;
  return WriteEqualizer(pDevice, eq);
}

TAMZOR_API BOOL SetZarvoEqualizerIndex(IMMDevice* pDevice, BOOL enable, UINT index) {
  // The bound keeps the index inside EQ_PRESET_TABLE.
  if (index >= EQ_PRESET_COUNT) return FALSE;
  tEQFeatures eq;
  // Only the bands come from the table; the enable comes from the caller.
  std::memcpy(eq.band, EQ_PRESET_TABLE[index], sizeof eq.band);
  eq.enable = enable;
  return WriteEqualizer(pDevice, eq);
}

TAMZOR_API BOOL IsSupportedZarvoEnvironment(WORD vid, WORD pid) {
  return QueryControllerSupport(vid, pid, kSupportsEnvironment);
}

TAMZOR_API UINT GetZarvoEnviromentCount(void) { return EM_PRESET_COUNT; }

TAMZOR_API BOOL GetZarvoEnviromentName(UINT index, WCHAR* buf, UINT cch) {
  return CopyName(EmPresetName(index, kPresetNamesControlLibrary), buf, cch);
}

// The enable and its volume field are read whatever their integer type, as GetZarvoEnviromentIndex
// reads them: the switch must not lose the volume another writer stored.
TAMZOR_API BOOL IsZarvoEnviromentEnable(IMMDevice* pDevice) {
  return (ReadDword(pDevice, PKEY_Env_EnableVolume).dwInteger & ENV_ENABLE_BIT) != 0 ? TRUE : FALSE;
}

TAMZOR_API BOOL EnableZarvoEnviroment(IMMDevice* pDevice, BOOL enable) {
  tDwordRead read = ReadDword(pDevice, PKEY_Env_EnableVolume);
  if (!read.bRead) return FALSE;
  // Only ENV_ENABLE_BIT changes, and every other bit of the stored value is written back as it was
  // read.
  DWORD value = enable ? read.dwInteger | ENV_ENABLE_BIT : read.dwInteger & ~ENV_ENABLE_BIT;
  return WriteDword(pDevice, PKEY_Env_EnableVolume, value);
}

TAMZOR_API UINT GetZarvoEnviromentIndex(IMMDevice* pDevice) {
  static const PROPERTYKEY* const kKeys[4] = {&PKEY_Env_EnableVolume, &PKEY_Env_DryWet, &PKEY_Env_RoomDamp,
                                              &PKEY_Env_DelayGain};
  DWORD values[4] = {};
  // All four keys must read; if any one fails, the whole lookup answers PRESET_NOT_FOUND.
  for (int i = 0; i < 4; ++i) {
    tDwordRead read = ReadDword(pDevice, *kKeys[i]);
    if (!read.bRead) return PRESET_NOT_FOUND;
    values[i] = read.dwInteger;  // whatever its integer type
  }
  tEMFeatures env{};
  DecodeEnvironment(values, &env);
  return FindEmPreset(env);
}

TAMZOR_API BOOL SetZarvoEnviromentIndex(IMMDevice* pDevice, BOOL enable, UINT index) {
  if (index >= EM_PRESET_COUNT) return FALSE;
  // The preset is copied whole, and only its enable is replaced by the caller's.
  tEMFeatures env = EM_PRESET_TABLE[index];
  env.bEnable = enable;
  return WriteEnvironment(pDevice, env);
}

}  // extern "C"
