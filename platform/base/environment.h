// The process environment as Windows programs read it.
#pragma once

#include <windows.h>

// Copies pszSrc to pszDst (nSize characters) with every %NAME% of a defined variable replaced by
// its value; names match in any case, unknown ones and lone percent signs stay as written. Returns
// the characters of the result with its terminator; when that exceeds nSize, the count needed and
// the buffer holds nothing usable. 0 for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR pszSrc, LPWSTR pszDst, DWORD nSize);
