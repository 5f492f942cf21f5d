#include "engine/upmix.h"

#include <cstring>

namespace ENGINE_NS {

// Until the matrix decoder is in, the front pair passes through and the other outputs are silent.
int UpmixSetup(tUpmixState* pState, const tUpmixParams* pParams) {
  pState->params = *pParams;
  return 0;
}

void UpmixUpdate(tUpmixState* pState, const tUpmixParams* pParams) { pState->params = *pParams; }

int UpmixProcess(tUpmixState* pState, const float* pStereo, const tUpmixOutputs* pOutputs, int iOffset) {
  for (int ch = 0; ch < pState->params.iChannels && ch < 7; ++ch) {
    float* out = pOutputs->apOut[ch] + iOffset;
    if (ch == 1 || ch == 2) {
      std::memcpy(out, pStereo + (ch - 1) * 512 + iOffset, 32 * sizeof(float));
    } else {
      std::memset(out, 0, 32 * sizeof(float));
    }
  }
  return 0;
}

}  // namespace ENGINE_NS
