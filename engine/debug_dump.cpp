#include "engine/debug_dump.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "platform/audio/mmio.h"
#include "platform/base/crt_file.h"
#include "platform/registry/registry.h"

namespace ENGINE_NS {

namespace {

const WCHAR kAudioKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio";
const WCHAR kDefaultDumpPath[] = u"E:\\Kexa_Ht_X.wav";

// A REG_SZ value of the audio key into a 520-byte buffer, always terminated.
bool ReadPathValue(const WCHAR* pszValue, WCHAR (&szPath)[260]) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  WCHAR text[260] = {};
  DWORD cb = sizeof text;
  DWORD type = 0;
  LONG status = RegQueryValueExW(key, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  text[259] = 0;
  std::memcpy(szPath, text, sizeof text);
  return true;
}

DWORD ReadDumpMode() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD mode = 0;
  DWORD cb = sizeof mode;
  DWORD type = 0;
  LONG status = RegQueryValueExW(key, u"KexaDumpDataMode", nullptr, &type, reinterpret_cast<BYTE*>(&mode), &cb);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof mode) return 0;
  return mode > 6 ? 0 : mode;
}

// The bytes the file holds from an offset on, leaving its position there; 0 when it cannot tell.
uint32_t BytesFrom(HMMIO file, DWORD dwOffset) {
  const LONG end = mmioSeek(file, 0, SEEK_END);
  if (end < 0 || static_cast<DWORD>(end) < dwOffset || mmioSeek(file, static_cast<LONG>(dwOffset), SEEK_SET) < 0) return 0;
  return static_cast<uint32_t>(end) - dwOffset;
}

void PutLittleEndian(uint8_t* p, uint32_t value, int nBytes) {
  for (int i = 0; i < nBytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

CYawInputFile::~CYawInputFile() { Free(); }

void CYawInputFile::Free() {
  std::free(pData);
  pData = nullptr;
  cbData = 0;
}

bool CYawInputFile::Load(const WCHAR* pszPath) {
  Free();
  std::memset(abFormat, 0, sizeof abFormat);
  WCHAR path[260];
  size_t n = 0;
  for (; n < 259 && pszPath[n] != 0; ++n) path[n] = pszPath[n];
  path[n] = 0;
  HMMIO file = mmioOpenW(path, nullptr, MMIO_READ | MMIO_ALLOCBUF);
  if (file == nullptr) return false;
  bool loaded = false;
  MMCKINFO riff{}, chunk{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR &&
      mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
    LONG cbFormat = chunk.cksize < sizeof abFormat ? static_cast<LONG>(chunk.cksize) : static_cast<LONG>(sizeof abFormat);
    if (mmioRead(file, reinterpret_cast<HPSTR>(abFormat), cbFormat) == cbFormat) {
      mmioAscend(file, &chunk, 0);
      chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
      // The size a chunk claims is only believed as far as the file goes: nothing is allocated for
      // bytes that are not there.
      if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && chunk.cksize != 0 &&
          chunk.cksize <= BytesFrom(file, chunk.dwDataOffset)) {
        pData = static_cast<uint8_t*>(std::malloc(chunk.cksize));
        if (pData != nullptr) {
          // A data chunk that ends early is a failed load, not a shorter one.
          if (mmioRead(file, reinterpret_cast<HPSTR>(pData), static_cast<LONG>(chunk.cksize)) ==
              static_cast<LONG>(chunk.cksize)) {
            cbData = chunk.cksize;
            cbFile = riff.cksize + 8;
            loaded = true;
          } else {
            Free();
          }
        }
      }
    }
  }
  mmioClose(file, 0);
  return loaded;
}

void DumpSetUp(tDumpState* pDump) {
  if (ReadDumpMode() == 0) return;
  if (pDump->pData == nullptr) pDump->pData = static_cast<uint8_t*>(std::malloc(kDumpCapacityBytes));
  if (pDump->pData == nullptr) return;
  if (!ReadPathValue(u"KexaDumpDataPath", pDump->szPath)) {
    std::memcpy(pDump->szPath, kDefaultDumpPath, sizeof kDefaultDumpPath);
  }
  WCHAR yawPath[260];
  if (ReadPathValue(u"KexaHtYawInput", yawPath)) pDump->yaw.Load(yawPath);
}

int32_t DumpSample24(float x) {
  // Held to the range before the conversion: a float beyond the integer range (or NaN) must
  // never reach the conversion.
  float v = x * 8388608.0f;
  if (!(v == v)) return 0;
  if (v >= 8388607.0f) return 8388607;
  if (v <= -8388608.0f) return -8388608;
  return static_cast<int32_t>(v);
}

void DumpCapture(tDumpState* pDump, const float* pLeft, const float* pRight, int nFrames) {
  if (pDump->pData == nullptr) return;
  for (int i = 0; i < nFrames; ++i) {
    for (float x : {pLeft[i], pRight[i]}) {
      if (pDump->cbData + 3 > kDumpCapacityBytes) return;
      PutLittleEndian(pDump->pData + pDump->cbData, static_cast<uint32_t>(DumpSample24(x)), 3);
      pDump->cbData += 3;
    }
  }
}

void DumpWrite(tDumpState* pDump) {
  if (pDump->pData != nullptr) {
    FILE* file = _wfopen(pDump->szPath, u"wb");
    if (file != nullptr) {
      uint8_t header[44];
      const uint32_t cbData = static_cast<uint32_t>(pDump->cbData);
      std::memcpy(header, "RIFF", 4);
      PutLittleEndian(header + 4, 36 + cbData, 4);
      std::memcpy(header + 8, "WAVEfmt ", 8);
      PutLittleEndian(header + 16, 16, 4);
      PutLittleEndian(header + 20, 1, 2);
      PutLittleEndian(header + 22, 2, 2);
      PutLittleEndian(header + 24, 48000, 4);
      PutLittleEndian(header + 28, 288000, 4);
      PutLittleEndian(header + 32, 6, 2);
      PutLittleEndian(header + 34, 24, 2);
      std::memcpy(header + 36, "data", 4);
      PutLittleEndian(header + 40, cbData, 4);
      std::fwrite(header, 1, sizeof header, file);
      std::fwrite(pDump->pData, 1, cbData, file);
      std::fclose(file);
    }
    std::free(pDump->pData);
    pDump->pData = nullptr;
  }
  pDump->yaw.Free();
}

}  // namespace ENGINE_NS
