#include "driver/parameter_store.h"

#include <wdm.h>
#include "effect_keys/effect_keys.h"
#include "platform/registry/rtl_registry.h"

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

namespace {

// Orders the count of foreign values with the write that adds one.
FAST_MUTEX g_ForeignValueMutex;

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The key a value's name stands for, when it is a parameter value's name as
// FormatParameterValueName writes it (letters in either case).
bool ParseParameterValueName(const WCHAR* pszName, PROPERTYKEY* pKey) {
  static const WCHAR kSeparators[12] = {u'{', u'-', u'-', u'-', u'-', u'-', u'-', u'-', u'-', u'-', u'-', u','};
  static const uint32_t kLimits[12] = {0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFFFFFFFF};
  uint32_t fields[12];
  const WCHAR* p = pszName;
  for (int i = 0; i < 12; ++i) {
    if (i == 11 && *p++ != u'}') return false;
    if (*p++ != kSeparators[i]) return false;
    uint64_t value = 0;
    int digits = 0;
    for (; HexDigit(*p) >= 0 && digits <= 8; ++p, ++digits) value = value * 16 + HexDigit(*p);
    if (digits == 0 || value > kLimits[i]) return false;
    fields[i] = static_cast<uint32_t>(value);
  }
  if (*p != 0) return false;
  pKey->fmtid.Data1 = fields[0];
  pKey->fmtid.Data2 = static_cast<uint16_t>(fields[1]);
  pKey->fmtid.Data3 = static_cast<uint16_t>(fields[2]);
  for (int i = 0; i < 8; ++i) pKey->fmtid.Data4[i] = static_cast<uint8_t>(fields[3 + i]);
  pKey->pid = fields[11];
  // Leading zeros make another name for the same key; only the one the driver writes counts.
  WCHAR canonical[kParameterValueNameBytes / sizeof(WCHAR)];
  return NT_SUCCESS(FormatParameterValueName(pKey, canonical, sizeof canonical)) &&
         WideCompareNoCase(canonical, pszName) == 0;
}

struct tForeignValues {
  const WCHAR* pszName;  // the value about to be written
  bool bExists;
  ULONG nCount;
};

// Counts the parameter values of keys outside the effect key table, and notes whether the value
// about to be written is one of the key's values already.
NTSTATUS CountForeignValue(PWSTR pszValueName, ULONG, PVOID, ULONG, PVOID pContext, PVOID) {
  auto* foreign = static_cast<tForeignValues*>(pContext);
  PROPERTYKEY key;
  if (WideCompareNoCase(pszValueName, foreign->pszName) == 0) foreign->bExists = true;
  if (ParseParameterValueName(pszValueName, &key) && FindEffectKey(key) == nullptr) foreign->nCount++;
  return STATUS_SUCCESS;
}

NTSTATUS WriteDword(const WCHAR* pszName, DWORD dwValue) {
  return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, g_RegistryPath.Buffer, pszName, REG_DWORD, &dwValue,
                               sizeof dwValue);
}

}  // namespace

void InitializeParameterStore() { ExInitializeFastMutex(&g_ForeignValueMutex); }

NTSTATUS WriteParameterValue(const PROPERTYKEY* pKey, DWORD dwValue) {
  WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
  NTSTATUS status = FormatParameterValueName(pKey, name, sizeof name);
  if (!NT_SUCCESS(status)) return status;
  if (g_RegistryPath.Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (FindEffectKey(*pKey) != nullptr) return WriteDword(name, dwValue);
  // A key the table does not know: stored too (the control library keeps keys of its own here),
  // but only so many of them, counted from the service key itself; one that exists is rewritten.
  // The mutex is taken in a critical region at PASSIVE_LEVEL, where the registry may be used.
  KeEnterCriticalRegion();
  ExAcquireFastMutexUnsafe(&g_ForeignValueMutex);
  tForeignValues foreign{name, false, 0};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = CountForeignValue;
  status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, g_RegistryPath.Buffer, table,
                                  &foreign, nullptr);
  if (NT_SUCCESS(status)) {
    status = foreign.bExists || foreign.nCount < kMaxForeignParameterValues ? WriteDword(name, dwValue)
                                                                             : STATUS_INSUFFICIENT_RESOURCES;
  }
  ExReleaseFastMutexUnsafe(&g_ForeignValueMutex);
  KeLeaveCriticalRegion();
  return status;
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
