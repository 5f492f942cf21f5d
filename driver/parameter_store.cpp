#include "parameter_store.h"

#include "effect_keys/effect_keys.h"
#include "registry/rtl_registry.h"

UNICODE_STRING g_RegistryPath = {0, 0, nullptr};

const PROPERTYKEY* const PIN_CREATE_EFFECT_KEYS[13] = {
    &PKEY_Headphone_SurroundOption, &PKEY_Headphone_Reserved0, &PKEY_Headphone_BassEnhance,
    &PKEY_Headphone_VoiceClarity,   &PKEY_Headphone_Surround,  &PKEY_Headphone_Upmix,
    &PKEY_Eq_Bands0to2,             &PKEY_Eq_Bands3to6,        &PKEY_Eq_Bands7to9,
    &PKEY_Env_EnableVolume,         &PKEY_Env_DryWet,          &PKEY_Env_RoomDamp,
    &PKEY_Env_DelayGain,
};

NTSTATUS FormatParameterValueName(const PROPERTYKEY* pKey, WCHAR* pszName, size_t cbName) {
  if (pKey == nullptr) return STATUS_INVALID_PARAMETER;
  const GUID& g = pKey->fmtid;
  return WideFormat(pszName, cbName, u"{%x-%x-%x-%x-%x-%x-%x-%x-%x-%x-%x},%x", g.Data1, g.Data2, g.Data3, g.Data4[0],
                    g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], pKey->pid);
}

NTSTATUS WriteParameterValue(const PROPERTYKEY* pKey, DWORD dwValue) {
  WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
  NTSTATUS status = FormatParameterValueName(pKey, name, sizeof name);
  if (!NT_SUCCESS(status)) return status;
  if (g_RegistryPath.Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, g_RegistryPath.Buffer, name, REG_DWORD, &dwValue,
                               sizeof dwValue);
}

NTSTATUS ReadParameterValue(const PROPERTYKEY* pKey, DWORD* pdwValue, DWORD dwDefault) {
  WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
  NTSTATUS status = FormatParameterValueName(pKey, name, sizeof name);
  if (!NT_SUCCESS(status)) return status;
  if (g_RegistryPath.Buffer == nullptr || pdwValue == nullptr) return STATUS_INVALID_PARAMETER;
  // The value is read twice in one query, into words that start out different. A REG_DWORD of four
  // bytes overwrites both alike; a shorter one leaves some of each start showing, and a longer one
  // is refused by both (their starts, 0 and -1, describe no room for it). Any other type is refused
  // by the type check before anything is stored.
  DWORD words[2] = {0, 0xFFFFFFFF};
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  for (int i = 0; i < 2; ++i) {
    table[i].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
    table[i].Name = name;
    table[i].EntryContext = &words[i];
    table[i].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT | REG_DWORD;
    table[i].DefaultData = &dwDefault;
    table[i].DefaultLength = sizeof dwDefault;
  }
  status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, g_RegistryPath.Buffer, table,
                                  nullptr, nullptr);
  // A service key without values reads as the default too.
  if (status == STATUS_SUCCESS && words[0] == 0 && words[1] == 0xFFFFFFFF) words[0] = words[1] = dwDefault;
  // A value of another type or size is no setting of ours: it is ignored, as if absent.
  if (status == STATUS_OBJECT_TYPE_MISMATCH || status == STATUS_BUFFER_TOO_SMALL ||
      (NT_SUCCESS(status) && words[0] != words[1])) {
    *pdwValue = dwDefault;
    return STATUS_SUCCESS;
  }
  if (!NT_SUCCESS(status)) {
    *pdwValue = dwDefault;
    return STATUS_UNSUCCESSFUL;
  }
  *pdwValue = words[0];
  return STATUS_SUCCESS;
}

void ReapplyStoredParameters(void (*pfnApply)(void* pContext, const PROPERTYKEY& key, DWORD dwValue),
                             void* pContext) {
  for (const PROPERTYKEY* key : PIN_CREATE_EFFECT_KEYS) {
    DWORD value = 0;
    NTSTATUS status = ReadParameterValue(key, &value, FindEffectKey(*key)->dwDriverDefault);
    pfnApply(pContext, *key, value);
    if (NT_SUCCESS(status)) WriteParameterValue(key, value);
  }
}
