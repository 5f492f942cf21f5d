// The bounded string functions of strsafe.h that the system calls: the result is always
// terminated, and a truncation is reported.
#pragma once

#include "platform/base/status.h"

#define STRSAFE_E_INSUFFICIENT_BUFFER MakeHresult(0x8007007Au)
#define STRSAFE_E_INVALID_PARAMETER MakeHresult(0x80070057u)

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
// Windows printf conversions: "%s" takes a wide string.
HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...);
