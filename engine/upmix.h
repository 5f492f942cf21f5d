// Stereo-to-surround up-mixer: an active matrix decoder in 32 frequency bands.
#pragma once

#include <cstdint>

#include "engine/engine_build.h"

namespace ENGINE_NS {

struct tUpmixParams {
  int32_t iSampleRate;
  int32_t iChannels;  // outputs, 3 to 7
  int32_t iMode;      // 1 music, 0 cinema
  float fCentreGain;
  float fLeftGain;
  float fRightGain;
};
static_assert(sizeof(tUpmixParams) == 24);

// Output pointers in the order centre, left, right, surround left, surround right, back left, back right.
struct tUpmixOutputs {
  float* apOut[7];
};

struct tUpmixState {
  tUpmixParams params;  // the parameters in effect
};

int UpmixSetup(tUpmixState* pState, const tUpmixParams* pParams);
void UpmixUpdate(tUpmixState* pState, const tUpmixParams* pParams);
// One slice of 32 frames at iOffset of a planar stereo block (512 left then 512 right samples).
int UpmixProcess(tUpmixState* pState, const float* pStereo, const tUpmixOutputs* pOutputs, int iOffset);

}  // namespace ENGINE_NS
