/*
 * Converts between UTF-8 and UTF-16 and provides the wide-string helpers and a bounded printf for
 * WCHAR buffers. DecodeUtf8 and EncodeUtf8 do the code-point work for every converter.
 * WideFormatList hands each directive to snprintf through a CDirective, then decodes the narrow
 * result into a CWideWriter, which fills the caller's buffer, records truncation and writes the
 * terminator in Finish. The case-insensitive functions fold ASCII letters only.
 */
#include "platform/base/wide_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The code points of UTF-8 text, each handed to put; a malformed sequence gives U+FFFD.
template <class Put>
void DecodeUtf8(const char* text, size_t n, Put&& put) {
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t extra = 0;
    // The lead byte gives the count of continuation bytes still to read; a stray continuation byte
    // or a lead of 0xF8 and up keeps U+FFFD and uses one byte.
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
      // On a bad or missing continuation byte, the break skips the loop's ++i, so that byte is
      // read again as the start of the next character.
      if (i >= n || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    // Code points above the BMP split into a surrogate pair; for example 0x10437 less 0x10000 is
    // 0x437, giving 0xD801 and 0xDC37.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
}

// The UTF-8 bytes of a terminated UTF-16 text, each code point's handed to put at once (so a
// caller may stop between characters).
template <class Put>
void EncodeUtf8(const WCHAR* text, Put&& put) {
  for (; *text != 0; ++text) {
    uint32_t cp = *text;
    // Only a high surrogate followed by a low one is joined; a lone surrogate of either kind is
    // encoded as a three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    char bytes[4];
    size_t n;
    if (cp < 0x80) {
      bytes[0] = static_cast<char>(cp), n = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F)), n = 4;
    }
    // A false from put stops the whole encoding, after a complete character.
    if (!put(bytes, n)) return;
  }
}

}  // namespace

WideString WideFromUtf8(const std::string& text) {
  WideString out;
  DecodeUtf8(text.data(), text.size(), [&](char16_t c) { out.push_back(c); });
  return out;
}

std::string Utf8FromWide(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  EncodeUtf8(text, [&](const char* bytes, size_t n) {
    out.append(bytes, n);
    return true;
  });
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
    // Units are compared as unsigned values, and the shorter string's terminator sorts it first
    // when the two agree up to that point.
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

WCHAR WideFoldCase(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

int WideCompareNoCase(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR x = WideFoldCase(*a), y = WideFoldCase(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

bool tWideNoCaseLess::operator()(std::u16string_view a, std::u16string_view b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const WCHAR x = WideFoldCase(a[i]), y = WideFoldCase(b[i]);
    if (x != y) return x < y;
  }
  // When one folded string is a prefix of the other, the shorter one orders first.
  return a.size() < b.size();
}

WideString WideLowerCase(const WCHAR* text) {
  WideString folded;
  for (const WCHAR* p = text; p != nullptr && *p != 0; ++p) folded.push_back(WideFoldCase(*p));
  return folded;
}

const WCHAR* WideFind(const WCHAR* haystack, const WCHAR* needle) {
  size_t n = WideLength(needle);
  for (; *haystack != 0; ++haystack) {
    if (std::char_traits<char16_t>::compare(haystack, needle, n) == 0) return haystack;
  }
  // With an empty needle the loop's first compare of zero units matches, and an empty haystack
  // skips the loop, so both cases return haystack itself.
  return n == 0 ? haystack : nullptr;
}

namespace {

// The caller's buffer, its last character kept for the terminator; what does not fit is noted.
class CWideWriter {
 public:
  // The caller guarantees a capacity of at least 1; one unit is kept for the terminator, so a
  // capacity of 6 gives 5 units of text.
  CWideWriter(WCHAR* p, size_t capacity) : pDest(p), nRoom(capacity - 1) {}
  void Put(WCHAR c) {
    if (n < nRoom) {
      pDest[n++] = c;
    } else {
      bOverflow = true;
    }
  }
  void PutText(const WCHAR* text) {
    for (; *text != 0; ++text) Put(*text);
  }
  // snprintf's output, taken as UTF-8.
  void PutUtf8(const char* text) {
    DecodeUtf8(text, std::strlen(text), [this](char16_t c) { Put(c); });
  }
  NTSTATUS Finish() {
    // n never passes nRoom, so the terminator always lands inside the buffer, right after any
    // truncated text.
    pDest[n] = 0;
    return bOverflow ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
  }

 private:
  WCHAR* pDest;
  size_t nRoom;
  size_t n = 0;
  bool bOverflow = false;
};

// One printf directive: its flags, width and precision as printf takes them, with its length
// modifier and conversion appended; false when it would not fit.
class CDirective {
 public:
  bool Add(char c) {
    // Keeps one byte for the terminator, so the 64-byte text holds at most 63 characters.
    if (n + 1 >= sizeof text) return false;
    text[n++] = c;
    text[n] = 0;
    return true;
  }
  bool AddNumber(int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value);
    for (const char* p = digits; *p != 0; ++p) {
      if (!Add(*p)) return false;
    }
    return true;
  }
  // True when only the leading % is present, meaning no flags, width or precision were added.
  bool IsPlain() const { return n == 1; }
  const char* Text() const { return text; }

 private:
  char text[64] = "%";
  size_t n = 1;
};

}  // namespace

// Windows printf semantics: "l" is 32 bits, "ll" and "I64" 64 bits, "I" and "z" pointer-sized;
// in a wide format "%s" takes a wide string and "%hs" a narrow one. Nothing is allocated, so
// formatting cannot fail for lack of memory, as the string-safe functions cannot on Windows.
NTSTATUS WideFormatList(WCHAR* pDest, size_t cbDest, const WCHAR* pFormat, va_list args) {
  // An odd trailing byte of cbDest is dropped, since only whole units are used.
  size_t capacity = cbDest / sizeof(WCHAR);
  if (pDest == nullptr || capacity == 0 || pFormat == nullptr) return STATUS_INVALID_PARAMETER;
  CWideWriter out(pDest, capacity);
  // A malformed or oversized directive empties the output instead of leaving a partial result.
  auto invalid = [&] {
    pDest[0] = 0;
    return STATUS_INVALID_PARAMETER;
  };
  for (const WCHAR* p = pFormat; *p != 0; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    CDirective directive;
    bool bFits = true;
    ++p;
    while (*p != 0 && std::strchr("-+ #0", static_cast<char>(*p)) != nullptr) {
      bFits &= directive.Add(static_cast<char>(*p++));
    }
    while (*p == u'*' || (*p >= u'0' && *p <= u'9') || *p == u'.') {
      if (*p == u'*') {
        // A * takes its int argument at once and writes it into the directive as digits, so
        // snprintf later gets a literal width or precision.
        bFits &= directive.AddNumber(va_arg(args, int));
        ++p;
      } else {
        bFits &= directive.Add(static_cast<char>(*p++));
      }
    }
    if (!bFits) return invalid();
    enum { kInt32, kInt64 } size = kInt32;
    bool narrowString = false;
    // h only marks a narrow string; for integer conversions it leaves the 32-bit size unchanged.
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
    // If the format ends right after the directive, conv is 0 and falls to default as invalid.
    // Each continue below lets the for loop's ++p step past conv.
    WCHAR conv = *p;
    char buffer[512];
    switch (conv) {
      case u'%':
        out.Put(u'%');
        continue;
      case u's': {
        if (directive.IsPlain() && !narrowString) {  // a plain wide string goes in whole, whatever its length
          const WCHAR* text = va_arg(args, const WCHAR*);
          out.PutText(text != nullptr ? text : u"(null)");
          continue;
        }
        // Width and precision count the text's UTF-8 bytes; a wide text is taken as far as the
        // output below could show it.
        char utf8[1024];
        const char* s;
        if (narrowString) {
          const char* text = va_arg(args, const char*);
          s = text ? text : "(null)";
        } else {
          const WCHAR* text = va_arg(args, const WCHAR*);
          size_t n = 0;
          // The wide text is encoded only up to the last whole character that leaves room for the
          // terminator in the 1024 bytes.
          EncodeUtf8(text != nullptr ? text : u"(null)", [&](const char* bytes, size_t cb) {
            if (n + cb >= sizeof utf8) return false;
            std::memcpy(utf8 + n, bytes, cb);
            n += cb;
            return true;
          });
          utf8[n] = 0;
          s = utf8;
        }
        if (!directive.Add('s')) return invalid();
        // Output beyond the 512-byte buffer is cut off by snprintf before it reaches the writer.
        std::snprintf(buffer, sizeof buffer, directive.Text(), s);
        out.PutUtf8(buffer);
        continue;
      }
      case u'c':
        // The int argument is stored as one UTF-16 unit, so a value above 0xFFFF keeps only its
        // low 16 bits.
        out.Put(static_cast<WCHAR>(va_arg(args, int)));
        continue;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        if (size == kInt64) {
          if (!directive.Add('l') || !directive.Add('l') || !directive.Add(static_cast<char>(conv))) {
            return invalid();
          }
          // A 64-bit value goes to snprintf as ll with a long long argument, whatever modifier
          // chose it.
          std::snprintf(buffer, sizeof buffer, directive.Text(), va_arg(args, long long));
        } else {
          if (!directive.Add(static_cast<char>(conv))) return invalid();
          std::snprintf(buffer, sizeof buffer, directive.Text(), va_arg(args, int));
        }
        out.PutUtf8(buffer);
        continue;
      case u'p':
        // %p is printed without the directive, so any flags or width given for it have no effect.
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        out.PutUtf8(buffer);
        continue;
      case u'f':
      case u'g':
      case u'e':
        if (!directive.Add(static_cast<char>(conv))) return invalid();
        // A float argument is promoted to double by the call, so reading a double is correct for
        // all three conversions.
        std::snprintf(buffer, sizeof buffer, directive.Text(), va_arg(args, double));
        out.PutUtf8(buffer);
        continue;
      default:
        return invalid();
    }
  }
  return out.Finish();
}

NTSTATUS WideFormat(WCHAR* pDest, size_t cbDest, const WCHAR* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  NTSTATUS status = WideFormatList(pDest, cbDest, pFormat, args);
  va_end(args);
  return status;
}

// Length counts bytes without the terminator and MaximumLength counts them with it; a null source
// gives a null Buffer and both lengths 0.
void RtlInitUnicodeString(PUNICODE_STRING pString, PCWSTR pSource) {
  size_t bytes = pSource ? WideLength(pSource) * sizeof(WCHAR) : 0;
  pString->Buffer = const_cast<PWSTR>(pSource);
  pString->Length = static_cast<USHORT>(bytes);
  pString->MaximumLength = static_cast<USHORT>(pSource ? bytes + sizeof(WCHAR) : 0);
}
