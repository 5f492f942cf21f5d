// UTF-16 strings: WCHAR is char16_t here, so wide literals are written u"...".
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/status.h"

typedef std::u16string WideString;

WideString WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const WCHAR* text);
std::string Utf8FromWide(const WideString& text);

size_t WideLength(const WCHAR* text);  // characters before the terminating zero
int WideCompare(const WCHAR* a, const WCHAR* b);
WCHAR WideFoldCase(WCHAR c);                            // ASCII letters to lower case, others as they are
int WideCompareNoCase(const WCHAR* a, const WCHAR* b);  // ASCII letters fold
// Orders names as their ASCII-folded forms, for maps looked up by any spelling without a copy.
struct tWideNoCaseLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};
WideString WideLowerCase(const WCHAR* text);            // ASCII letters folded; null gives ""
const WCHAR* WideFind(const WCHAR* haystack, const WCHAR* needle);  // first occurrence or null

// Bounded formatting into a WCHAR buffer of cbDest bytes; the result is always
// terminated. Understands the printf conversions with "%s" and "%ls" taking a
// WCHAR string and "%hs" a narrow one. STATUS_BUFFER_OVERFLOW when truncated.
NTSTATUS WideFormat(WCHAR* pDest, size_t cbDest, const WCHAR* pFormat, ...);
NTSTATUS WideFormatList(WCHAR* pDest, size_t cbDest, const WCHAR* pFormat, va_list args);

// Kernel-style counted string.
struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes of Buffer
  PWSTR Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

void RtlInitUnicodeString(PUNICODE_STRING pString, PCWSTR pSource);
