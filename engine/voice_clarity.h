// Voice clarity: the voice content of the front channels, added to the centre.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/engine_build.h"

namespace ENGINE_NS {

constexpr uint32_t kVoiceClarityMagic = 0x40004000;

struct tVoiceClarityState {
  uint32_t dwMagic;
  std::atomic<float> fLevel;  // the voice clarity setting, written by the parameter path
  float* pLeft;
  float* pRight;
  float* pCentre;
};

bool VoiceClarityInit(tVoiceClarityState* pState);
void VoiceClarityProcess(tVoiceClarityState* pState);

}  // namespace ENGINE_NS
