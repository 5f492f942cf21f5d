#include "engine/bass_enhancer.h"

namespace ENGINE_NS {

bool BassEnhancerInit(tBassEnhancerState* pState) {
  pState->dwMagic = kBassEnhancerMagic;
  return true;
}

void BassEnhancerProcess(tBassEnhancerState* pState) {
  if (pState->dwMagic != kBassEnhancerMagic) BassEnhancerInit(pState);
}

}  // namespace ENGINE_NS
