// Debug dumps of the two global-effects objects: what they send to the device, captured on the
// real-time thread into blocks made at the lock and written to files only when the object goes.
// Switched by "KexaDumpDataMode" and "KexaDumpDataPath" under HKLM
// "Software\Microsoft\Windows\CurrentVersion\Audio", read at Initialize.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

constexpr size_t kDumpBlocks = 900;
constexpr size_t kDumpSlotsPerBlock = 10;

// 16-bit stereo PCM of one object, written as a WAV file. The blocks hold rate / 10 stereo frames
// each (100 ms); capture runs on through the blocks whatever the buffer size, so the file holds
// exactly what was captured, at most 900 blocks.
class CPcmDump {
 public:
  CPcmDump() = default;
  CPcmDump(const CPcmDump&) = delete;
  CPcmDump& operator=(const CPcmDump&) = delete;
  ~CPcmDump();

  // Initialize: dump mode 1..6 is on (others off), the path or "d:\AudRefDump.pcm".
  void ReadSettings();
  bool On() const { return iMode != 0; }
  int Mode() const { return iMode; }
  const WCHAR* Path() const { return szPath; }
  // Each validation with dump mode on, whatever the output: the counters restart (earlier captures
  // are dropped); the blocks are kept while they hold the rate's 100 ms. A failed allocation turns
  // the dump off. The objects capture only stereo PCM output into them.
  void Prepare(float fStreamRate);
  // Real-time: n samples of 16-bit stereo, as far as the blocks reach.
  void Capture(const int16_t* pSamples, size_t n);
  size_t CapturedSamples() const { return nCaptured; }
  bool HoldsBlocks() const { return apBlocks[0] != nullptr; }
  // Destruction: the WAV file, when dump mode is on; a file that cannot be opened is skipped.
  void WriteFile() const;

 private:
  void FreeBlocks();

  int iMode = 0;
  WCHAR szPath[260] = {};
  uint32_t nRate = 0;
  int16_t* apBlocks[kDumpBlocks] = {};
  size_t nBlockSamples = 0;     // samples of one block the capture uses: the rate's 100 ms
  size_t nAllocatedSamples = 0; // samples each block has room for
  size_t nCaptured = 0;      // samples since the last Prepare
};

// Encoded frames or bursts of the digital-output object: ten slots per block, each frame in the
// first cbFrame bytes of its slot; at most 900 blocks (9000 frames).
class CFrameDump {
 public:
  CFrameDump() = default;
  CFrameDump(const CFrameDump&) = delete;
  CFrameDump& operator=(const CFrameDump&) = delete;
  ~CFrameDump();

  // Each validation with the capture on: the counters restart, the blocks of that shape are kept
  // or made. False (blocks freed) when an allocation fails: the caller turns the capture off.
  bool Prepare(size_t cbSlot, size_t cbFrame);
  bool Ready() const { return apBlocks[0] != nullptr; }
  // Real-time: one frame of cbFrame bytes as 16-bit words in stream order.
  void Capture(const uint16_t* pWords);
  size_t CapturedFrames() const { return nFrames; }
  // Destruction: the frames' words in little-endian order, behind a WAV header of 48000 Hz 16-bit
  // stereo when bWavHeader. A file that cannot be opened is skipped.
  void WriteFile(const WCHAR* pszPath, bool bWavHeader) const;

 private:
  void FreeBlocks();

  uint8_t* apBlocks[kDumpBlocks] = {};
  size_t cbSlot = 0;
  size_t cbFrame = 0;
  size_t nFrames = 0;
};

// A 16-bit sample of x x 32767: toward zero, held to the 16-bit range; NaN is 0.
inline int16_t SaturatePcm16(float x) {
  const float v = x * 32767.0f;
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}
