// The six modules of the chain, rows 1..6, each on the 32-sample mid and side planes. A module runs
// while its on/off value, as last applied, is 1; applying a row takes its columns, and a value out
// of its column's range leaves the previous one in effect. Modules with a latency work on the
// delay line from its write position; the chain moves the position on (chain_line.h).
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/module_chain/chain_arith.h"
#include "apo/sysfx/dsp/module_chain/chain_line.h"

namespace sysfx {

constexpr int kChainStep = 32;

// Row 1: pseudo-stereo. The side is made from the mid through three delayed resonant sections
// (blended into the real side while that is weak, with the adaptive blend); the mid gets a gentle
// treble shelf.
struct tPseudoStereo {
  int32_t bOn, bBlend;
  tResonantState aSection[3];
  float fMidX1, fMidY1;
  float afEnvelope[2], afRemainder[2];  // mid, side; carried as a float and its rounding remainder
  float fWeight;
};
void ApplyPseudoStereo(tPseudoStereo* m, const int32_t* pColumns);
void RunPseudoStereo(tPseudoStereo* m, int rate, tDelayLine* line, float* pMid, float* pSide);

// Row 2: a side filter, and a mid gain.
struct tSideFilter {
  int32_t bOn, iGainSet;
};
void ApplySideFilter(tSideFilter* m, const int32_t* pColumns);
void RunSideFilter(const tSideFilter* m, int rate, tDelayLine* line, float* pMid, float* pSide);

// Row 3: a room of four feedback delay lines on the mid, a filter on the side.
struct tRoom {
  int32_t bOn, iRoom;
  tResonantState section;
};
void ApplyRoom(tRoom* m, const int32_t* pColumns);
void RunRoom(tRoom* m, int rate, tDelayLine* line, float* pMid, float* pSide);

// Row 4: automatic gain linked over both planes.
struct tLinkedGain {
  int32_t bOn, iSet, iVariant;
  tLinkedGainSet values;
  tEnvelopeGain gain;
};
void InitLinkedGain(tLinkedGain* m);
void ApplyLinkedGain(tLinkedGain* m, const int32_t* pColumns);
void RunLinkedGain(tLinkedGain* m, int rate, float* pMid, float* pSide);

// Row 5: a fixed gain of both planes, gain / 2^31.
struct tFixedGain {
  int32_t iGain;
};
void ApplyFixedGain(tFixedGain* m, const int32_t* pColumns);
void RunFixedGain(const tFixedGain* m, float* pMid, float* pSide);

// Row 6: a resonator on the mid, under its own automatic gain, added to the delayed mid.
struct tResonator {
  int32_t bOn, iSet, iIndex, iGainPair;
  tResonantState aSection[3];
  tEnvelopeGain gain;
};
void InitResonator(tResonator* m);
void ApplyResonator(tResonator* m, const int32_t* pColumns);
void RunResonator(tResonator* m, int rate, tDelayLine* line, float* pMid, float* pSide);

// An inactive module with a latency only moves the position back by it; when its row has a change
// pending it first clears its 32 positions, so it starts from silence once switched on.
void SkipInactiveModule(int32_t latency, bool bClear, tDelayLine* line);

// A value in lo..hi replaces the current one.
inline void TakeInRange(int32_t value, int32_t lo, int32_t hi, int32_t* pCurrent) {
  if (value >= lo && value <= hi) *pCurrent = value;
}

}  // namespace sysfx
