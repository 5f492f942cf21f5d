/*
 * Fills a fresh reverb state from the parameters, enabled and flagged as changed, lets
 * ReverbConfigure build its lines, then runs ReverbProcess over the interleaved buffer in place.
 */
#include <memory>

#include "apo/sysfx/dsp/tests/engine_reference.h"
#include "engine/room_reverb.h"

void EngineReverbProcess(const tEngineReverbParams& p, float* pBuffer, int frames, int channels) {
  auto s = std::make_unique<ENGINE_NS::tReverbState>();
  s->fSampleRate = p.fSampleRate;
  s->bEnable = 1;
  s->fWet = p.fWet, s->fDry = p.fDry, s->fDamp = p.fDamp, s->fRoomSize = p.fRoomSize, s->fGain = p.fGain;
  s->iAllPassBase = ENGINE_NS::kReverbAllPassBase;
  s->bChanged = 1;
  ENGINE_NS::ReverbConfigure(s.get());
  ENGINE_NS::ReverbProcess(s.get(), pBuffer, frames, channels);
}
