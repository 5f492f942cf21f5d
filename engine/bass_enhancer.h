// Bass enhancer: harmonics of the low band and a boost above the cut-off, on the two ear signals.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/engine_build.h"

namespace ENGINE_NS {

constexpr uint32_t kBassEnhancerMagic = 0x30003000;

struct tBassEnhancerState {
  uint32_t dwMagic;
  std::atomic<float> fLevel;  // the bass setting, written by the parameter path
  int32_t iCutoffHz;
  int32_t bHighPass;
  float* pLeft;   // the ear buffers, processed in place
  float* pRight;
};

bool BassEnhancerInit(tBassEnhancerState* pState);
void BassEnhancerProcess(tBassEnhancerState* pState);

}  // namespace ENGINE_NS
