// The environment reverb of the render local-effects object: the engine's reverb sections in the
// system-effects build, fed through the stage's own block accumulator on float streams.
#pragma once

#include "apo/sysfx/dsp/sysfx_settings.h"
#include "engine/room_reverb.h"

namespace sysfx {

// Takes the environment's parameters and the rate into the state and asks for a rebuild of the
// lines, which the stage makes at its next block on the stream's thread. Any thread.
void SetReverbEnvironment(sorvik::tReverbState* pState, const tSysFxEnvironment& env, float sampleRate);

// Gives the stage its format and state and sizes its accumulator (real-time buffers); false when
// the accumulator cannot be set up, and the stage then passes audio untouched. Not real-time.
bool AttachReverb(sorvik::CRoomReverb* pStage, const WAVEFORMATEX& format, sorvik::tReverbState* pState);

// Passes cbBytes of the stream through the stage, one block (10 ms) late; in place is allowed.
inline void PushReverb(sorvik::CRoomReverb* pStage, const void* pIn, void* pOut, uint32_t cbBytes) {
  pStage->blockAccumulator.Push(pIn, pOut, cbBytes);
}

}  // namespace sysfx
