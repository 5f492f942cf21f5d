/*
 * Copies an environment and the sample rate into the engine's shared reverb state, writing each
 * field through the shared-field helpers and raising the change flag last. Separately, it gives a
 * room-reverb stage its format and state, sets the all-pass base, and attaches the stage's block
 * accumulator.
 */
#include "apo/sysfx/dsp/reverb_block.h"

#include "engine/shared_field.h"

namespace sysfx {

void SetReverbEnvironment(sorvik::tReverbState* s, const tSysFxEnvironment& env, float sampleRate) {
  sorvik::WriteShared(s->fSampleRate, sampleRate);
  sorvik::WriteShared(s->bEnable, env.bEnable);
  sorvik::WriteShared(s->fWet, env.fWet);
  sorvik::WriteShared(s->fDry, env.fDry);
  sorvik::WriteShared(s->fDamp, env.fDamp);
  sorvik::WriteShared(s->fRoomSize, env.fRoomSize);
  sorvik::WriteShared(s->fGain, env.fGain);
  sorvik::RaiseFlag(s->bChanged);
}

bool AttachReverb(sorvik::CRoomReverb* pStage, const WAVEFORMATEX& format, sorvik::tReverbState* pState) {
  pStage->wfxFormat = format;
  pStage->pParams = pState;
  pState->iAllPassBase = sorvik::kReverbAllPassBase;  // before the stream runs: never changes after
  return pStage->blockAccumulator.Attach(pStage);
}

}  // namespace sysfx
