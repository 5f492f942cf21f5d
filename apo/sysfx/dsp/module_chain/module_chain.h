// The 16-bit module chain: a post-processor for 16-bit PCM that turns left/right into mid and side,
// passes them through up to six modules on one shared delay line, smooths its output around
// setting changes and turns them back into 16 bits, optionally through a limiter.
//
// Settings are rows of ints. Row 0 holds the enable bits (which rows' changes are applied), the
// rate index (0: 48000, 1: 44100, 2: 32000 Hz), the channel count (1 or 2) and the output mode
// (0 plain, 1 limiter); rows 1..6 the modules' columns. SetModuleChainParameter runs on the
// owner's notification or configuration thread while ProcessModuleChain runs on its real-time
// thread: the rows and the dirty bits are atomics, and a change takes effect only between 32-frame
// steps, at the bottom of a fade when the output is running.
#pragma once

#include <atomic>
#include <cstdint>

#include "apo/sysfx/dsp/module_chain/chain_modules.h"

namespace sysfx {

constexpr int kChainRows = 7;
constexpr int32_t kChainDefaultEnable = 13;  // rows 2 and 3
constexpr int32_t kChainColumns[kChainRows] = {4, 2, 2, 2, 3, 2, 4};
constexpr float kChainInputScale = 0.210845947f;  // l, r to mid, side
constexpr float kChainFadeStep = 0.0128f;
constexpr float kChainFadeFloor = 0.008f;

struct tOutputLimiter {
  float fEnvelope;
  float fGain;
  float afCoefficient[2];  // the rate's
};

struct tModuleChain {
  std::atomic<int32_t> aiRow0[4];  // enable bits, rate index, channels, output mode
  // The values in effect; -1 until a valid one is applied.
  int32_t iRate;
  int32_t iChannels;
  int32_t iOutputMode;
  tDelayLine line;
  float fFade;
  float afFadeState[2];  // mid, side
  int32_t bMute;         // the next block is silence
  std::atomic<uint32_t> dwDirty;  // bit n: row n changed
  tPseudoStereo pseudoStereo;
  tSideFilter sideFilter;
  tRoom room;
  tLinkedGain linkedGain;
  tFixedGain fixedGain;
  tResonator resonator;
  std::atomic<int32_t> aiRow1[2], aiRow2[2], aiRow3[2], aiRow4[3], aiRow5[2], aiRow6[4];
  std::atomic<int32_t>* apRow[kChainRows];  // each row's columns
  tOutputLimiter limiter;
  float afMid[kChainStep];
  float afSide[kChainStep];
};

// A chain with the default rows; NULL when an allocation fails (the owner then runs without it).
tModuleChain* CreateModuleChain();
void FreeModuleChain(tModuleChain* pChain);  // NULL is allowed

// Stores a value of rows 0..6, within the row's columns, and marks the row changed when the value
// differs; anything else is ignored.
void SetModuleChainParameter(tModuleChain* pChain, int row, int column, int value);

// Processes frames of 16-bit samples interleaved by the channel count in effect, in steps of 32
// frames (a last partial step is padded with silence; only its frames are written). The first
// block after creation or a rate change is silence. Without any valid rate the modules are left
// out and the signal passes at the level it has with every module off.
void ProcessModuleChain(tModuleChain* pChain, const int16_t* pIn, int16_t* pOut, int frames);

// Applies row 0: a channel count 1..2, a rate index 0..2 (a new rate lays the line out again, mutes
// the next block and marks rows 1..6 changed) and an output mode 0..1.
void ApplyModuleChainSettings(tModuleChain* pChain);

}  // namespace sysfx
