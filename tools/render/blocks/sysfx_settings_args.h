// Settings given on a harness's command line as NAME=VALUE: a key of the effect key table (or a
// name the harnesses add, PKEY_SysFx_Biquad) with a 32-bit number or, for a blob key, hex bytes
// or a file (@FILE, or a plain file name). Both harnesses read their settings and the numbers of
// their options here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>
#include "platform/base/guid.h"

// A 32-bit number: decimal digits (a leading 0 does not make them octal), or hexadecimal digits
// after 0x; no sign, no space.
bool ParseNumber(const std::string& text, DWORD* pValue);

// The value type of a setting name (EFFECT_KEY_UI4 or EFFECT_KEY_BLOB); 0 for an unknown name.
uint16_t SettingValueType(const std::string& name);
// The key a setting name is written under: the table's, or for PKEY_SysFx_Biquad the biquad
// coefficients' key of the stream's rate; false for an unknown name.
bool SettingKey(const std::string& name, uint32_t rate, PROPERTYKEY* pKey);
// A blob value: hex digits (an optional 0x first) or @FILE / FILE, a regular file's bytes.
bool ParseSettingBlob(const std::string& value, std::vector<uint8_t>* pBytes);

// One --set NAME=VALUE: a 32-bit value or a blob.
struct tSysFxSetting {
  std::string name;
  uint16_t vt = 0;  // EFFECT_KEY_UI4 or EFFECT_KEY_BLOB
  DWORD dwValue = 0;
  std::vector<uint8_t> blob;
};

// One NAME=VALUE; false with a one-line reason.
bool ParseSetting(const std::string& assignment, tSysFxSetting* pSetting, std::string* pError);

class CSysFxSettings {
 public:
  // Parses NAME=VALUE: a key of the effect key table or a harness name (PKEY_SysFx_Biquad); a
  // number for a 32-bit key, hex digits or a file name for a blob. False with a reason.
  bool Add(const std::string& assignment, std::string* pError);
  // The last value given for the key; false when it was not given (or is of the other type).
  bool Value(const char* pszName, DWORD* pValue) const;
  const std::vector<uint8_t>* Blob(const char* pszName) const;
  const std::vector<tSysFxSetting>& All() const { return settings; }
  // --channels N: the channel count a block that makes channels (matrix) writes; 0 when not given.
  void SetOutputChannels(uint32_t channels) { nOutputChannels = channels; }
  uint32_t OutputChannels() const { return nOutputChannels; }

 private:
  const tSysFxSetting* Find(const char* pszName) const;
  std::vector<tSysFxSetting> settings;
  uint32_t nOutputChannels = 0;
};

