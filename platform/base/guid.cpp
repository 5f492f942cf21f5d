/*
 * Writes a GUID as the braced, upper-case, 38-character registry text and reads that text back,
 * checking the shape one character at a time before any conversion.
 */
#include "platform/base/guid.h"

#include <cctype>
#include <cstdio>

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

std::string FormatGuid(REFGUID g) {
  // 38 characters plus the terminator fit in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

bool ParseGuid(const std::string& text, GUID* pGuid) {
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // sizeof kShape - 1 is 38, the length without the terminator.
  if (pGuid == nullptr || text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != kShape[i]) return false;
  }
  // std::stoul cannot throw here, because every field was already checked to be hex digits.
  auto hex = [&](size_t pos, size_t len) { return std::stoul(text.substr(pos, len), nullptr, 16); };
  pGuid->Data1 = static_cast<uint32_t>(hex(1, 8));
  pGuid->Data2 = static_cast<uint16_t>(hex(10, 4));
  pGuid->Data3 = static_cast<uint16_t>(hex(15, 4));
  pGuid->Data4[0] = static_cast<uint8_t>(hex(20, 2));
  pGuid->Data4[1] = static_cast<uint8_t>(hex(22, 2));
  // The last six bytes sit at positions 25, 27, ..., 35, after the hyphen at 24 and before the
  // brace at 37.
  for (int i = 0; i < 6; ++i) pGuid->Data4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
  return true;
}
