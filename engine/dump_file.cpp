/*
 * Turns values into little-endian bytes and builds from them the 44-byte WAV header, which
 * WriteWavHeader sends to a file. Words go out through a 512-byte staging buffer, and
 * CloseWrittenFile reports both stream errors and close failures. ReadDumpMode and ReadDumpPath
 * each open the audio key under HKEY_LOCAL_MACHINE, read one value and close the key before
 * checking the result, returning 0 or false on any failure.
 */
#include "engine/dump_file.h"

#include <cstring>

#include "platform/base/environment.h"
#include "platform/registry/registry.h"

namespace {

const WCHAR kAudioKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio";

}  // namespace

void PutLittleEndian(uint8_t* p, uint32_t value, int nBytes) {
  for (int i = 0; i < nBytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The RIFF size is 36 + cbData, the bytes after its own 8-byte size field; for 24-bit stereo at
// 48000 Hz, nBlockAlign is 2 x 3 = 6 and the byte rate 288000.
void MakeWavHeader(uint8_t (&abHeader)[kWavHeaderBytes], uint16_t wFormatTag, uint16_t nChannels, uint32_t nSamplesPerSec,
                   uint16_t wBitsPerSample, uint32_t cbData) {
  const uint16_t nBlockAlign = static_cast<uint16_t>(nChannels * (wBitsPerSample / 8));
  std::memcpy(abHeader, "RIFF", 4);
  PutLittleEndian(abHeader + 4, 36 + cbData, 4);
  std::memcpy(abHeader + 8, "WAVEfmt ", 8);
  PutLittleEndian(abHeader + 16, 16, 4);
  PutLittleEndian(abHeader + 20, wFormatTag, 2);
  PutLittleEndian(abHeader + 22, nChannels, 2);
  PutLittleEndian(abHeader + 24, nSamplesPerSec, 4);
  PutLittleEndian(abHeader + 28, nSamplesPerSec * nBlockAlign, 4);
  PutLittleEndian(abHeader + 32, nBlockAlign, 2);
  PutLittleEndian(abHeader + 34, wBitsPerSample, 2);
  std::memcpy(abHeader + 36, "data", 4);
  PutLittleEndian(abHeader + 40, cbData, 4);
}

bool WriteWavHeader(FILE* file, uint16_t wFormatTag, uint16_t nChannels, uint32_t nSamplesPerSec, uint16_t wBitsPerSample,
                    uint32_t cbData) {
  uint8_t header[kWavHeaderBytes];
  MakeWavHeader(header, wFormatTag, nChannels, nSamplesPerSec, wBitsPerSample, cbData);
  return std::fwrite(header, 1, sizeof header, file) == sizeof header;
}

bool WriteLittleEndianWords(FILE* file, const uint16_t* pWords, size_t n) {
  uint8_t bytes[512];
  while (n > 0) {
    // At most 256 words a pass, two bytes each filling the buffer; n of 600 goes out as 256, 256,
    // then 88.
    const size_t chunk = n < sizeof bytes / 2 ? n : sizeof bytes / 2;
    for (size_t i = 0; i < chunk; ++i) PutLittleEndian(bytes + 2 * i, pWords[i], 2);
    if (std::fwrite(bytes, 2, chunk, file) != chunk) return false;
    pWords += chunk;
    n -= chunk;
  }
  return true;
}

bool CloseWrittenFile(FILE* file) {
  // The error flag is read before fclose, since the stream cannot be asked after it is closed.
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

int ReadDumpMode() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD mode = 0;
  DWORD cb = sizeof mode;
  // RRF_RT_REG_DWORD makes a value of any other type fail here, leaving mode at 0.
  const LONG status = RegGetValueW(key, nullptr, u"KexaDumpDataMode", RRF_RT_REG_DWORD, nullptr, &mode, &cb);
  RegCloseKey(key);
  // A value of another size is not the switch, though its type says so.
  if (status != ERROR_SUCCESS || cb != sizeof mode || mode > kDumpModeMax) return 0;
  return static_cast<int>(mode);
}

bool ReadDumpPath(const WCHAR* pszValue, WCHAR (&szPath)[kDumpPathChars], bool bExpandable) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  WCHAR text[kDumpPathChars] = {};
  DWORD cb = sizeof text;
  DWORD type = 0;
  // cb starts at the buffer's full size, so a longer value fails with ERROR_MORE_DATA and is
  // refused.
  const LONG status = RegQueryValueExW(key, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || !(type == REG_SZ || (bExpandable && type == REG_EXPAND_SZ))) return false;
  // A value that fills all 520 bytes has no terminator of its own.
  text[kDumpPathChars - 1] = 0;
  if (type == REG_SZ) {
    std::memcpy(szPath, text, sizeof text);
    return true;
  }
  WCHAR expanded[kDumpPathChars] = {};
  // The returned count includes the terminator; 0 is a failure and anything above 260 means the
  // expansion did not fit, so szPath stays untouched.
  const DWORD n = ExpandEnvironmentStringsW(text, expanded, kDumpPathChars);
  if (n == 0 || n > kDumpPathChars) return false;
  std::memcpy(szPath, expanded, sizeof expanded);
  return true;
}
