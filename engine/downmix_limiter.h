// The engine's channel gains, its plain downmix and its look-ahead peak limiter.
#pragma once

#include <cstdint>

#include "engine/engine_build.h"

namespace ENGINE_NS {

constexpr int kEngineBlockFrames = 512;

struct tDownmixState {
  int32_t iMode;     // 1 multichannel-input gains, 2 up-mix gains, other values unity
  int32_t iVariant;  // gain table; the engine uses 1
  float fMainGain;   // L, R, C, Ls, Rs in the chain
  float fLfeScale;   // LFE in the chain
};

constexpr uint32_t kLimiterMagic = 0x90009000;
constexpr int kLimiterLookAhead = 32;

struct tLimiterState {
  uint32_t dwMagic;
  int32_t bStarted;
  float afHistory[2][kLimiterLookAhead + kEngineBlockFrames];  // last 32 inputs, then this block
  float afSegmentPeak[17];  // 1..16 this block's segment peaks; 0 the previous block's last
  float afRing[32];         // smoothed peak of each of the last 32 samples
  float fEnvelope;          // mean of afRing, never below 1e-10
};

void SetupDownmixGains(tDownmixState* pState);
// Folds six planar channels (in the order L, R, Ls, Rs, C, LFE) into two, 512 samples.
void Downmix(float* const apIn[6], float* const apOut[2], int iSurroundOption);
void LimiterReset(tLimiterState* pState);
// Limits two channels of 512 samples in place; the output lags the input by 32 samples.
void LimiterProcess(float* const apChannel[2], int nChannels, tLimiterState* pState);

}  // namespace ENGINE_NS
