#include "platform/base/environment.h"

#include <strings.h>

#include <cstring>

#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"

extern char** environ;

namespace {

// The value of a variable, its name compared without regard to ASCII case; false when undefined.
bool FindVariable(const WideString& name, WideString* pValue) {
  const std::string narrow = Utf8FromWide(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || static_cast<size_t>(equals - *entry) != narrow.size()) continue;
    if (strncasecmp(*entry, narrow.c_str(), narrow.size()) != 0) continue;
    *pValue = WideFromUtf8(equals + 1);
    return true;
  }
  return false;
}

// The expanded text copied out when it fits; the characters it needs with its terminator.
DWORD Expand(LPCWSTR pszSrc, LPWSTR pszDst, DWORD nSize) {
  WideString out;
  const WideString src(pszSrc);
  for (size_t i = 0; i < src.size();) {
    // Text up to the next percent sign, then what it opens.
    const size_t open = src.find(u'%', i);
    out.append(src, i, open == WideString::npos ? WideString::npos : open - i);
    if (open == WideString::npos) break;
    const size_t close = src.find(u'%', open + 1);
    WideString value;
    if (close != WideString::npos && close > open + 1 && FindVariable(src.substr(open + 1, close - open - 1), &value)) {
      out += value;
      i = close + 1;
    } else if (close != WideString::npos) {
      // Not a variable: kept as written up to the next percent sign, which may open one.
      out.append(src, open, close - open);
      i = close;
    } else {
      out.append(src, open, WideString::npos);
      break;
    }
  }
  const size_t needed = out.size() + 1;
  if (needed > 0xFFFFFFFFu) return 0;
  if (pszDst != nullptr && needed <= nSize) std::memcpy(pszDst, out.c_str(), needed * sizeof(WCHAR));
  return static_cast<DWORD>(needed);
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR pszSrc, LPWSTR pszDst, DWORD nSize) {
  if (pszSrc == nullptr) return 0;
  // Out of memory: 0 with ERROR_NOT_ENOUGH_MEMORY, the destination untouched.
  return FailOnOutOfMemory(DWORD{0}, [&] { return Expand(pszSrc, pszDst, nSize); });
}
