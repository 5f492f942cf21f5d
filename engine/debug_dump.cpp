#include "engine/debug_dump.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include <mmreg.h>
#include "engine/dump_file.h"
#include "platform/audio/mmio.h"
#include "platform/base/crt_file.h"

namespace ENGINE_NS {

namespace {

const WCHAR kDefaultDumpPath[] = u"E:\\Kexa_Ht_X.wav";

// The bytes the file holds from an offset on, leaving its position there; 0 when it cannot tell.
uint32_t BytesFrom(HMMIO file, DWORD dwOffset) {
  const LONG end = mmioSeek(file, 0, SEEK_END);
  if (end < 0 || static_cast<DWORD>(end) < dwOffset || mmioSeek(file, static_cast<LONG>(dwOffset), SEEK_SET) < 0) return 0;
  return static_cast<uint32_t>(end) - dwOffset;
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
  if (!ReadDumpPath(u"KexaDumpDataPath", pDump->szPath, false)) {
    std::memcpy(pDump->szPath, kDefaultDumpPath, sizeof kDefaultDumpPath);
  }
  WCHAR yawPath[kDumpPathChars];
  if (ReadDumpPath(u"KexaHtYawInput", yawPath, false)) pDump->yaw.Load(yawPath);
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
      const uint32_t cbData = static_cast<uint32_t>(pDump->cbData);
      WriteWavHeader(file, WAVE_FORMAT_PCM, 2, 48000, 24, cbData);
      std::fwrite(pDump->pData, 1, cbData, file);
      std::fclose(file);
    }
    std::free(pDump->pData);
    pDump->pData = nullptr;
  }
  pDump->yaw.Free();
}

}  // namespace ENGINE_NS
