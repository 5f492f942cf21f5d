// The processing object's debug dump: its headphone output captured as 24-bit stereo and
// written as a WAV file when the object goes, switched on by registry values.
#pragma once

#include <cstdint>

#include <windows.h>
#include "engine/engine_build.h"

namespace ENGINE_NS {

constexpr int32_t kDumpCapacityBytes = 57600000;  // 200 s of 48000 Hz stereo, 3 bytes a sample

// A WAV file loaded while recording is on; nothing reads its contents.
class CYawInputFile {
 public:
  virtual ~CYawInputFile();
  // True when the data chunk was loaded whole.
  bool Load(const WCHAR* pszPath);
  void Free();

  uint8_t abFormat[40] = {};
  uint8_t* pData = nullptr;
  uint32_t cbData = 0;
  uint32_t cbFile = 0;
};

struct tDumpState {
  uint8_t* pData = nullptr;  // the capture buffer; null while recording was never switched on
  int32_t cbData = 0;
  WCHAR szPath[260] = {};
  CYawInputFile yaw;
};

// At every lock: reads the mode and, with recording on, makes the buffer and reads the path and the yaw file.
void DumpSetUp(tDumpState* pDump);
// One block's output, frame by frame, left then right; nothing once the buffer is full.
void DumpCapture(tDumpState* pDump, const float* pLeft, const float* pRight, int nFrames);
// A float sample as a 24-bit integer: x 2^23, held to the 24-bit range, toward zero; NaN is 0.
int32_t DumpSample24(float x);
// When the engine goes: the file, then the buffers are freed.
void DumpWrite(tDumpState* pDump);

}  // namespace ENGINE_NS
