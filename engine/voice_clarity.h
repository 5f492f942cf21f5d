// Voice clarity: the voice content of the front channels, added to the centre.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/downmix_limiter.h"
#include "engine/engine_backend.h"

namespace ENGINE_NS {

constexpr uint32_t kVoiceClarityMagic = 0x40004000;

// The speech band, 200 Hz to 4 kHz, as two second-order runs: b0..b2, a0 = 1, a1, a2.
extern const float VOICE_LOWPASS_TAPS[6];
extern const float VOICE_HIGHPASS_TAPS[6];

// Weights for Y and for Z at balance x = -1, 0, +1 (columns) and focus y = 0, 1 (rows).
struct tVoiceWeights {
  float fY;
  float fZ;
};
extern const tVoiceWeights VOICE_WEIGHT_GRID[2][3];

// The four runs: Y -> afWork -> Y, then Z -> afWork -> Z.
enum : int { kVoiceRunLowPassY = 0, kVoiceRunHighPassY, kVoiceRunLowPassZ, kVoiceRunHighPassZ, kVoiceRuns };

struct tVoiceClarityState {
  uint32_t dwMagic;
  std::atomic<float> fLevel;  // the voice clarity setting, written by the parameter path; 0..10 in use
  float fAppliedLevel;
  float fGain;                // 0..2
  float afBalance[4];         // left against right, smoothed by 0.25, 0.008, 0.002, 0.025
  float afFocus[4];           // common against different, the same four smoothers
  float afEnergy[4];          // smoothed segment sums of |Y|, |Z|, |Y + Z|, |Y - Z|
  float afWeight[2];          // weights in effect for Y and Z
  float afIirDelay[kVoiceRuns][4];
  float afWork[kEngineBlockFrames];
  float afVoiceLeft[kEngineBlockFrames];   // Y
  float afVoiceRight[kEngineBlockFrames];  // Z
  tIirRun aRun[kVoiceRuns];
  float* pLeft;  // the engine's L, R and C buffers; set before Init
  float* pRight;
  float* pCentre;
};

// Clears the histories and builds the filters. False when a channel pointer is not set or a
// filter state cannot be made; the stage then stays uninitialised.
bool VoiceClarityInit(tVoiceClarityState* pState);
// Back to silence: smoothers, filter memories and weights; settings and filters stay. Allocates nothing.
void VoiceClarityClearHistory(tVoiceClarityState* pState);
// One block; changes only the centre buffer.
void VoiceClarityProcess(tVoiceClarityState* pState);
// Releases the filter states; the stage is uninitialised afterwards.
void VoiceClarityRelease(tVoiceClarityState* pState);

}  // namespace ENGINE_NS
