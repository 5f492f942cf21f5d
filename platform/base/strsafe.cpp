/*
 * Copies and formats into a buffer of cchDest wide characters. A null buffer, or a count of 0 or
 * above kMaxCch, is refused before anything is written, and truncation is reported as
 * STRSAFE_E_INSUFFICIENT_BUFFER.
 */
#include <strsafe.h>

#include <cstdarg>

#include "platform/base/wide_string.h"

namespace {

constexpr size_t kMaxCch = 2147483647;

}  // namespace

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0 || cchDest > kMaxCch) return STRSAFE_E_INVALID_PARAMETER;
  size_t n = 0;
  for (; pszSrc != nullptr && pszSrc[n] != 0; ++n) {
    // Stops after cchDest - 1 characters and terminates there: ten characters into 8 leave seven
    // and the error. A null source copies as empty.
    if (n == cchDest - 1) {
      pszDest[n] = 0;
      return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    pszDest[n] = pszSrc[n];
  }
  pszDest[n] = 0;
  return S_OK;
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...) {
  if (pszDest == nullptr || cchDest == 0 || cchDest > kMaxCch) return STRSAFE_E_INVALID_PARAMETER;
  va_list args;
  va_start(args, pszFormat);
  // WideFormatList takes the size in bytes, not characters.
  NTSTATUS status = WideFormatList(pszDest, cchDest * sizeof(WCHAR), pszFormat, args);
  va_end(args);
  if (status == STATUS_BUFFER_OVERFLOW) return STRSAFE_E_INSUFFICIENT_BUFFER;
  // Any other failing status becomes STRSAFE_E_INVALID_PARAMETER.
  return NT_SUCCESS(status) ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}
