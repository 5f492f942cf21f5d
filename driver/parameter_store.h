// The driver's store of effect settings: one REG_DWORD per effect property key under the driver's
// service key, named "{%x-%x-%x-%x-%x-%x-%x-%x-%x-%x-%x},%x" after the key's GUID and index.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/wide_string.h"

// The driver's service key path, copied and zero-terminated by the driver entry; no buffer until then.
extern UNICODE_STRING g_RegistryPath;

// Every name fits in 80 wide characters.
constexpr size_t kParameterValueNameBytes = 160;

// How many values of keys outside the effect key table the service key may hold.
constexpr ULONG kMaxForeignParameterValues = 64;

// Before the first write: the driver entry.
void InitializeParameterStore();

// The value name of a key; STATUS_BUFFER_OVERFLOW when it does not fit (it is still terminated).
NTSTATUS FormatParameterValueName(const PROPERTYKEY* pKey, WCHAR* pszName, size_t cbName);
// Stores the value, creating it when absent. STATUS_INVALID_PARAMETER without a registry path.
// A key outside the effect key table gets a new value only while fewer than
// kMaxForeignParameterValues such values are stored: STATUS_INSUFFICIENT_RESOURCES, and nothing
// written, beyond.
NTSTATUS WriteParameterValue(const PROPERTYKEY* pKey, DWORD dwValue);
// The stored value, or the default when none is stored: STATUS_SUCCESS. A failed read gives the
// default and STATUS_UNSUCCESSFUL. Without a registry path STATUS_INVALID_PARAMETER, the value untouched.
NTSTATUS ReadParameterValue(const PROPERTYKEY* pKey, DWORD* pdwValue, DWORD dwDefault);

// The driver's thirteen effect keys, in the order a render pin creation applies them.
extern const PROPERTYKEY* const PIN_CREATE_EFFECT_KEYS[13];

// A render pin creation's pass over the stored settings: each key's stored value, or its default,
// goes to pfnApply and is written back, so that the registry then holds every key. A key whose read
// failed is applied with its default but not written back: a passing registry fault must not
// replace the stored setting with the default.
void ReapplyStoredParameters(void (*pfnApply)(void* pContext, const PROPERTYKEY& key, DWORD dwValue),
                             void* pContext);
