#include "platform/base/wide_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

WideString WideFromUtf8(const std::string& text) {
  WideString out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, extra = 3;
    }
    ++i;
    for (size_t k = 0; k < extra; ++k, ++i) {
      if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf8FromWide(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) {
    uint32_t cp = *text;
    if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string Utf8FromWide(const WideString& text) { return Utf8FromWide(text.c_str()); }

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int WideCompare(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

static WCHAR FoldCase(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

int WideCompareNoCase(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR x = FoldCase(*a), y = FoldCase(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

WideString WideLowerCase(const WCHAR* text) {
  WideString folded;
  for (const WCHAR* p = text; p != nullptr && *p != 0; ++p) folded.push_back(FoldCase(*p));
  return folded;
}

const WCHAR* WideFind(const WCHAR* haystack, const WCHAR* needle) {
  size_t n = WideLength(needle);
  for (; *haystack != 0; ++haystack) {
    if (std::char_traits<char16_t>::compare(haystack, needle, n) == 0) return haystack;
  }
  return n == 0 ? haystack : nullptr;
}

// Windows printf semantics: "l" is 32 bits, "ll" and "I64" 64 bits, "I" and "z" pointer-sized;
// in a wide format "%s" takes a wide string and "%hs" a narrow one.
NTSTATUS WideFormatList(WCHAR* pDest, size_t cbDest, const WCHAR* pFormat, va_list args) {
  size_t capacity = cbDest / sizeof(WCHAR);
  if (pDest == nullptr || capacity == 0 || pFormat == nullptr) return STATUS_INVALID_PARAMETER;
  WideString out;
  for (const WCHAR* p = pFormat; *p != 0; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    std::string spec = "%";
    ++p;
    while (*p != 0 && std::strchr("-+ #0", static_cast<char>(*p)) != nullptr) spec.push_back(static_cast<char>(*p++));
    while (*p == u'*' || (*p >= u'0' && *p <= u'9') || *p == u'.') {
      if (*p == u'*') {
        spec += std::to_string(va_arg(args, int));
        ++p;
      } else {
        spec.push_back(static_cast<char>(*p++));
      }
    }
    enum { kInt32, kInt64 } size = kInt32;
    bool narrowString = false;
    if (*p == u'h') {
      narrowString = true;
      ++p;
    } else if (*p == u'l' && p[1] == u'l') {
      size = kInt64;
      p += 2;
    } else if (*p == u'l' || *p == u'w') {
      ++p;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      size = kInt64;
      p += 3;
    } else if (*p == u'I' || *p == u'z') {
      size = kInt64;
      ++p;
    }
    WCHAR conv = *p;
    char buffer[512];
    switch (conv) {
      case u'%':
        out.push_back(u'%');
        continue;
      case u's': {
        if (spec == "%" && !narrowString) {  // a plain wide string goes in whole, whatever its length
          const WCHAR* text = va_arg(args, const WCHAR*);
          out += text != nullptr ? text : u"(null)";
          continue;
        }
        std::string s;
        if (narrowString) {
          const char* text = va_arg(args, const char*);
          s = text ? text : "(null)";
        } else {
          s = Utf8FromWide(va_arg(args, const WCHAR*));
        }
        spec.push_back('s');
        std::snprintf(buffer, sizeof buffer, spec.c_str(), s.c_str());
        out += WideFromUtf8(buffer);
        continue;
      }
      case u'c':
        out.push_back(static_cast<WCHAR>(va_arg(args, int)));
        continue;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        if (size == kInt64) {
          spec += "ll";
          spec.push_back(static_cast<char>(conv));
          std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long long));
        } else {
          spec.push_back(static_cast<char>(conv));
          std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, int));
        }
        out += WideFromUtf8(buffer);
        continue;
      case u'p':
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        out += WideFromUtf8(buffer);
        continue;
      case u'f':
      case u'g':
      case u'e':
        spec.push_back(static_cast<char>(conv));
        std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, double));
        out += WideFromUtf8(buffer);
        continue;
      default:
        pDest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
  }
  size_t n = out.size() < capacity - 1 ? out.size() : capacity - 1;
  std::memcpy(pDest, out.data(), n * sizeof(WCHAR));
  pDest[n] = 0;
  return n < out.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS WideFormat(WCHAR* pDest, size_t cbDest, const WCHAR* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  NTSTATUS status = WideFormatList(pDest, cbDest, pFormat, args);
  va_end(args);
  return status;
}

void RtlInitUnicodeString(PUNICODE_STRING pString, PCWSTR pSource) {
  size_t bytes = pSource ? WideLength(pSource) * sizeof(WCHAR) : 0;
  pString->Buffer = const_cast<PWSTR>(pSource);
  pString->Length = static_cast<USHORT>(bytes);
  pString->MaximumLength = static_cast<USHORT>(pSource ? bytes + sizeof(WCHAR) : 0);
}
