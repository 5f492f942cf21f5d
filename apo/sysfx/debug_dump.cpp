/*
 * Manages the storage behind the two debug dumps. Each keeps a fixed table of 900 heap blocks:
 * Prepare allocates them outside the real-time path, Capture only copies into them, and WriteFile
 * writes them out through the WAV-header and little-endian word helpers. CPcmDump treats its
 * blocks as one continuous run of samples that is split at block boundaries, while CFrameDump
 * gives each frame its own fixed-size slot. Both free every block when any allocation fails, so a
 * non-null apBlocks[0] means every block exists.
 */
#include "apo/sysfx/debug_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mmreg.h>
#include "engine/dump_file.h"
#include "platform/base/crt_file.h"

namespace {

const WCHAR kDefaultPcmPath[] = u"d:\\AudRefDump.pcm";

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
  iMode = ReadDumpMode();
  // The default path is in place before the setting is read.
  std::memcpy(szPath, kDefaultPcmPath, sizeof kDefaultPcmPath);
  ReadDumpPath(u"KexaDumpDataPath", szPath, true);
}

void CPcmDump::Prepare(float fStreamRate) {
  if (iMode == 0) return;
  nCaptured = 0;
  // An out-of-range rate gives 0, which gives a block size of 0 below and turns the dump off. At
  // 48000 a block is 4800 frames x 2 = 9600 samples; at 44100 it is 8820.
  nRate = fStreamRate >= 1.0f && fStreamRate <= 384000.0f ? static_cast<uint32_t>(fStreamRate) : 0;
  const size_t samples = nRate / 10 * 2;
  if (samples == 0) {
    iMode = 0;
    return;
  }
  // Larger blocks are reused. For example, blocks made at 48000 (9600 samples) serve 44100 with
  // nBlockSamples 8820, while nAllocatedSamples stays 9600.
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
  // nBlockSamples is 0 before the first successful Prepare and after a failed one.
  if (iMode == 0 || nBlockSamples == 0) return;
  // At 48000 this is 900 x 9600 samples, about 90 s of stereo; samples past it are dropped.
  const size_t capacity = kDumpBlocks * nBlockSamples;
  while (n > 0 && nCaptured < capacity) {
    // Worked example: with nCaptured 9500 and n 200 at 9600 per block, 100 samples finish block 0
    // and the next 100 start block 1.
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
  // The data size is in bytes: two per 16-bit sample.
  WriteWavHeader(file, WAVE_FORMAT_PCM, 2, nRate, 16, static_cast<uint32_t>(nCaptured * 2));
  size_t left = nCaptured;
  // Writes whole blocks in order, and only the captured part of the last one.
  for (size_t b = 0; left > 0; ++b) {
    const size_t n = left < nBlockSamples ? left : nBlockSamples;
    WriteLittleEndianWords(file, reinterpret_cast<const uint16_t*>(apBlocks[b]), n);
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
  // Blocks are kept only for exactly the same slot and frame sizes.
  if (apBlocks[0] != nullptr && cbSlot == cbSlotSize && cbFrame == cbFrameSize) return true;
  FreeBlocks();
  cbSlot = cbSlotSize;
  cbFrame = cbFrameSize;
  for (uint8_t*& block : apBlocks) {
    // Each block holds ten slots.
    block = static_cast<uint8_t*>(std::malloc(cbSlot * kDumpSlotsPerBlock));
    if (block == nullptr) {
      FreeBlocks();
      return false;
    }
  }
  return true;
}

void CFrameDump::Capture(const uint16_t* pWords) {
  // Frames past 9000 are dropped.
  if (apBlocks[0] == nullptr || nFrames >= kDumpBlocks * kDumpSlotsPerBlock) return;
  // Frame k goes to block k / 10, slot k % 10; only cbFrame bytes of the slot are filled.
  std::memcpy(apBlocks[nFrames / kDumpSlotsPerBlock] + (nFrames % kDumpSlotsPerBlock) * cbSlot, pWords, cbFrame);
  ++nFrames;
}

void CFrameDump::WriteFile(const WCHAR* pszPath, bool bWavHeader) const {
  if (apBlocks[0] == nullptr) return;
  FILE* file = nullptr;
  if (_wfopen_s(&file, pszPath, u"wb") != 0 || file == nullptr) return;
  // The header's data size counts cbFrame bytes per captured frame.
  if (bWavHeader) WriteWavHeader(file, WAVE_FORMAT_PCM, 2, 48000, 16, static_cast<uint32_t>(nFrames * cbFrame));
  for (size_t f = 0; f < nFrames; ++f) {
    WriteLittleEndianWords(file, reinterpret_cast<const uint16_t*>(apBlocks[f / kDumpSlotsPerBlock] + (f % kDumpSlotsPerBlock) * cbSlot),
                           cbFrame / 2);
  }
  std::fclose(file);
}
