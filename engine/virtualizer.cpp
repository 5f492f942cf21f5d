#include "engine/virtualizer.h"

namespace ENGINE_NS {

bool VirtualizerInit(tVirtualizerState* pState) {
  pState->iChannels = 5;
  pState->dwMagic = kVirtualizerMagic;
  return true;
}

// Until the head-related rendering is in, the ears get the plain downmix of the channels.
void VirtualizerProcess(tVirtualizerState* pState) {
  if (pState->dwMagic != kVirtualizerMagic) {
    pState->iSurroundOption = 0;
    pState->bUpmixed = 0;
    pState->iUpmixMode = 0;
    VirtualizerInit(pState);
  }
  float* const in[6] = {pState->afChannel[kChL], pState->afChannel[kChR], pState->afChannel[kChLs],
                        pState->afChannel[kChRs], pState->afChannel[kChC], pState->afChannel[kChLfe]};
  float* const out[2] = {pState->afOutLeft, pState->afOutRight};
  Downmix(in, out, pState->iSurroundOption.load(std::memory_order_relaxed));
}

}  // namespace ENGINE_NS
