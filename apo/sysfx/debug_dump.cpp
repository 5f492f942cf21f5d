#include "apo/sysfx/debug_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/crt_file.h"
#include "platform/base/environment.h"
#include "platform/registry/registry.h"

namespace {

const WCHAR kAudioKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio";
const WCHAR kDefaultPcmPath[] = u"d:\\AudRefDump.pcm";

void PutLittleEndian(uint8_t* p, uint32_t value, int nBytes) {
  for (int i = 0; i < nBytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 44-byte header of 16-bit stereo PCM.
void WriteWavHeader(FILE* file, uint32_t rate, uint32_t cbData) {
  uint8_t header[44];
  std::memcpy(header, "RIFF", 4);
  PutLittleEndian(header + 4, cbData + 36, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLittleEndian(header + 16, 16, 4);
  PutLittleEndian(header + 20, 1, 2);
  PutLittleEndian(header + 22, 2, 2);
  PutLittleEndian(header + 24, rate, 4);
  PutLittleEndian(header + 28, rate * 4, 4);
  PutLittleEndian(header + 32, 4, 2);
  PutLittleEndian(header + 34, 16, 2);
  std::memcpy(header + 36, "data", 4);
  PutLittleEndian(header + 40, cbData, 4);
  std::fwrite(header, 1, sizeof header, file);
}

// 16-bit words as little-endian bytes, whatever the machine's order.
void WriteWords(FILE* file, const uint16_t* pWords, size_t n) {
  uint8_t bytes[512];
  while (n > 0) {
    const size_t chunk = n < sizeof bytes / 2 ? n : sizeof bytes / 2;
    for (size_t i = 0; i < chunk; ++i) PutLittleEndian(bytes + 2 * i, pWords[i], 2);
    std::fwrite(bytes, 2, chunk, file);
    pWords += chunk;
    n -= chunk;
  }
}

}  // namespace

// --- PCM ---

CPcmDump::~CPcmDump() { FreeBlocks(); }

void CPcmDump::FreeBlocks() {
  for (int16_t*& block : apBlocks) {
    std::free(block);
    block = nullptr;
  }
  nBlockSamples = 0;
  nAllocatedSamples = 0;
  nCaptured = 0;
}

void CPcmDump::ReadSettings() {
  iMode = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD mode = 0;
    DWORD cb = sizeof mode;
    if (RegGetValueW(key, nullptr, u"KexaDumpDataMode", RRF_RT_REG_DWORD, nullptr, &mode, &cb) == ERROR_SUCCESS) {
      iMode = mode <= 6 ? static_cast<int>(mode) : 0;
    }
    RegCloseKey(key);
  }
  std::memcpy(szPath, kDefaultPcmPath, sizeof kDefaultPcmPath);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  WCHAR text[260] = {};
  DWORD cb = sizeof text;
  DWORD type = 0;
  const LONG status = RegQueryValueExW(key, u"KexaDumpDataPath", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return;
  // A value that fills all 520 bytes has no terminator of its own.
  text[259] = 0;
  if (type == REG_SZ) {
    std::memcpy(szPath, text, sizeof text);
    return;
  }
  // An expandable path is used expanded, when that fits; else the default stays.
  WCHAR expanded[260] = {};
  const DWORD n = ExpandEnvironmentStringsW(text, expanded, 260);
  if (n != 0 && n <= 260) std::memcpy(szPath, expanded, sizeof expanded);
}

void CPcmDump::Prepare(float fStreamRate) {
  if (iMode == 0) return;
  nCaptured = 0;
  nRate = fStreamRate >= 1.0f && fStreamRate <= 384000.0f ? static_cast<uint32_t>(fStreamRate) : 0;
  const size_t samples = nRate / 10 * 2;
  if (samples == 0) {
    iMode = 0;
    return;
  }
  if (apBlocks[0] != nullptr && nAllocatedSamples >= samples) {
    nBlockSamples = samples;
    return;
  }
  FreeBlocks();
  for (int16_t*& block : apBlocks) {
    block = static_cast<int16_t*>(std::malloc(samples * sizeof(int16_t)));
    if (block == nullptr) {
      // Off for the rest of the object's life.
      FreeBlocks();
      iMode = 0;
      return;
    }
  }
  nBlockSamples = nAllocatedSamples = samples;
}

void CPcmDump::Capture(const int16_t* pSamples, size_t n) {
  if (iMode == 0 || nBlockSamples == 0) return;
  const size_t capacity = kDumpBlocks * nBlockSamples;
  while (n > 0 && nCaptured < capacity) {
    const size_t block = nCaptured / nBlockSamples;
    const size_t at = nCaptured % nBlockSamples;
    size_t chunk = nBlockSamples - at;
    if (chunk > n) chunk = n;
    std::memcpy(apBlocks[block] + at, pSamples, chunk * sizeof(int16_t));
    pSamples += chunk;
    n -= chunk;
    nCaptured += chunk;
  }
}

void CPcmDump::WriteFile() const {
  if (iMode == 0) return;
  FILE* file = nullptr;
  if (_wfopen_s(&file, szPath, u"wb") != 0 || file == nullptr) return;
  WriteWavHeader(file, nRate, static_cast<uint32_t>(nCaptured * 2));
  size_t left = nCaptured;
  for (size_t b = 0; left > 0; ++b) {
    const size_t n = left < nBlockSamples ? left : nBlockSamples;
    WriteWords(file, reinterpret_cast<const uint16_t*>(apBlocks[b]), n);
    left -= n;
  }
  std::fclose(file);
}

// --- encoded frames ---

CFrameDump::~CFrameDump() { FreeBlocks(); }

void CFrameDump::FreeBlocks() {
  for (uint8_t*& block : apBlocks) {
    std::free(block);
    block = nullptr;
  }
  nFrames = 0;
}

bool CFrameDump::Prepare(size_t cbSlotSize, size_t cbFrameSize) {
  nFrames = 0;
  if (apBlocks[0] != nullptr && cbSlot == cbSlotSize && cbFrame == cbFrameSize) return true;
  FreeBlocks();
  cbSlot = cbSlotSize;
  cbFrame = cbFrameSize;
  for (uint8_t*& block : apBlocks) {
    block = static_cast<uint8_t*>(std::malloc(cbSlot * kDumpSlotsPerBlock));
    if (block == nullptr) {
      FreeBlocks();
      return false;
    }
  }
  return true;
}

void CFrameDump::Capture(const uint16_t* pWords) {
  if (apBlocks[0] == nullptr || nFrames >= kDumpBlocks * kDumpSlotsPerBlock) return;
  std::memcpy(apBlocks[nFrames / kDumpSlotsPerBlock] + (nFrames % kDumpSlotsPerBlock) * cbSlot, pWords, cbFrame);
  ++nFrames;
}

void CFrameDump::WriteFile(const WCHAR* pszPath, bool bWavHeader) const {
  if (apBlocks[0] == nullptr) return;
  FILE* file = nullptr;
  if (_wfopen_s(&file, pszPath, u"wb") != 0 || file == nullptr) return;
  if (bWavHeader) WriteWavHeader(file, 48000, static_cast<uint32_t>(nFrames * cbFrame));
  for (size_t f = 0; f < nFrames; ++f) {
    WriteWords(file, reinterpret_cast<const uint16_t*>(apBlocks[f / kDumpSlotsPerBlock] + (f % kDumpSlotsPerBlock) * cbSlot),
               cbFrame / 2);
  }
  std::fclose(file);
}
