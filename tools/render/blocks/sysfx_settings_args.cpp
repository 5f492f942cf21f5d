/*
 * Turns NAME=VALUE command-line text into typed settings. The name is looked up first in the
 * effect key table and then in the harness's own extra names, which picks the value type; the
 * value is then parsed as a 32-bit number, or as blob bytes from hex digits or from a file.
 * CSysFxSettings keeps every parsed setting in the order given, and lookups search from the
 * newest, so a name given twice reads as its last value.
 */
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/render/blocks/sysfx_settings_args.h"

#include "apo/sysfx/dsp/sysfx_settings.h"
#include "effect_keys/effect_keys.h"

namespace {

// Names the harness adds to the key table: the biquad coefficients live under a key whose pid is
// the stream's rate, so they have no name of their own.
struct tExtraName {
  const char* pszName;
  uint16_t vt;
};
// Searched only after the key table, so a table key of the same name would win; SettingKey checks
// only the first entry.
constexpr tExtraName kExtraNames[] = {{"PKEY_SysFx_Biquad", EFFECT_KEY_BLOB}};

// Each pair of digits becomes one byte: "0x0aFF" gives {0x0A, 0xFF}, while "abc" fails on its odd
// length. A bad digit found midway leaves pBytes partly filled.
bool ParseHex(std::string text, std::vector<uint8_t>* pBytes) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text = text.substr(2);
  if (text.empty() || text.size() % 2 != 0) return false;
  pBytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    // Both characters were checked as hex digits just above, so stoul is never given text it would
    // reject.
    pBytes->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Only a regular file: a directory makes the stream throw on reading, and a device such as
// /dev/zero never ends.
bool ReadBlobFile(std::string path, std::vector<uint8_t>* pBytes) {
  // Stripping '@' makes "@FILE" and "FILE" name the same file.
  if (!path.empty() && path[0] == '@') path = path.substr(1);
  std::error_code ec;
  // The error_code overload turns a missing or inaccessible path into false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  pBytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

bool ParseNumber(const std::string& text, DWORD* pValue) {
  // "0x" alone is not hex because the size must exceed 2; it is read as decimal and fails on 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked after each digit, so "4294967295" passes and "4294967296" fails on its last digit.
    if (v > 0xFFFFFFFFull) return false;
  }
  *pValue = static_cast<DWORD>(v);
  return true;
}

uint16_t SettingValueType(const std::string& name) {
  if (const tEffectKeyInfo* info = FindEffectKeyByName(name.c_str())) return info->vt;
  for (const tExtraName& extra : kExtraNames) {
    if (name == extra.pszName) return extra.vt;
  }
  return 0;
}

bool SettingKey(const std::string& name, uint32_t rate, PROPERTYKEY* pKey) {
  if (const tEffectKeyInfo* info = FindEffectKeyByName(name.c_str())) {
    *pKey = *info->pKey;
    return true;
  }
  if (name != kExtraNames[0].pszName) return false;
  *pKey = sysfx::BiquadCoefficientKey(rate);
  return true;
}

bool ParseSettingBlob(const std::string& value, std::vector<uint8_t>* pBytes) {
  // Hex is tried first, so a file named "cafe" is read as the bytes {0xCA, 0xFE} and not as that
  // file.
  return ParseHex(value, pBytes) || ReadBlobFile(value, pBytes);
}

bool ParseSetting(const std::string& assignment, tSysFxSetting* s, std::string* pError) {
  // The split is at the first '=', so the value may itself contain '='. An empty name fails as an
  // unknown key.
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    *pError = "--set needs NAME=VALUE, got '" + assignment + "'";
    return false;
  }
  s->name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  s->vt = SettingValueType(s->name);
  if (s->vt == 0) {
    *pError = "unknown setting key '" + s->name + "'";
    return false;
  }
  if (s->vt == EFFECT_KEY_UI4) {
    if (!ParseNumber(value, &s->dwValue)) {
      *pError = "value of '" + s->name + "' is not a 32-bit unsigned number (decimal or 0x hexadecimal): '" + value + "'";
      return false;
    }
  } else if (!ParseSettingBlob(value, &s->blob)) {
    *pError = "value of '" + s->name + "' is neither hex bytes nor a readable file (@FILE): '" + value + "'";
    return false;
  }
  return true;
}

bool CSysFxSettings::Add(const std::string& assignment, std::string* pError) {
  tSysFxSetting s;
  if (!ParseSetting(assignment, &s, pError)) return false;
  // A repeated name is appended rather than replaced; Find resolves it to the last one.
  settings.push_back(std::move(s));
  return true;
}

const tSysFxSetting* CSysFxSettings::Find(const char* pszName) const {
  for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
    if (it->name == pszName) return &*it;
  }
  return nullptr;
}

bool CSysFxSettings::Value(const char* pszName, DWORD* pValue) const {
  const tSysFxSetting* s = Find(pszName);
  // A setting of the other type gives false rather than a converted value.
  if (s == nullptr || s->vt != EFFECT_KEY_UI4) return false;
  *pValue = s->dwValue;
  return true;
}

const std::vector<uint8_t>* CSysFxSettings::Blob(const char* pszName) const {
  const tSysFxSetting* s = Find(pszName);
  return s != nullptr && s->vt == EFFECT_KEY_BLOB ? &s->blob : nullptr;
}
