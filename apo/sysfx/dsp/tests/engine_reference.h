// The engine's other builds as references for the system-effects blocks, behind plain functions:
// one translation unit can hold only one build of the engine.
#pragma once

#include <cstdint>

// The driver build's equaliser design for these gains and rate: 128 Q8 taps.
bool EngineEqTapsQ8(const int32_t aiGainDB[10], unsigned rate, int16_t aTaps[128]);

struct tEngineReverbParams {
  float fSampleRate, fWet, fDry, fDamp, fRoomSize, fGain;
};
// The headphone object's build of the reverb: lines built from the parameters, then
// ReverbProcess over the whole interleaved buffer in place.
void EngineReverbProcess(const tEngineReverbParams& params, float* pBuffer, int frames, int channels);
