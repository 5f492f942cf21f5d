#include "engine/voice_clarity.h"

namespace ENGINE_NS {

bool VoiceClarityInit(tVoiceClarityState* pState) {
  pState->dwMagic = kVoiceClarityMagic;
  return true;
}

void VoiceClarityProcess(tVoiceClarityState* pState) {
  if (pState->dwMagic != kVoiceClarityMagic) VoiceClarityInit(pState);
}

}  // namespace ENGINE_NS
