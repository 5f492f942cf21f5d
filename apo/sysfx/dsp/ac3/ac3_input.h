// Input conditioning, the LFE low-pass and the transient detector ahead of the transform.
#pragma once

#include "apo/sysfx/dsp/ac3/ac3_constants.h"

namespace sysfx {

// One second-order section: y = b x + 2g x[n-1] + h x[n-2] - 2f y[n-1] - a y[n-2].
struct tAc3Biquad {
  double f, a, b, g, h;
};

extern const tAc3Biquad AC3_TRANSIENT_HIGHPASS[2];
extern const tAc3Biquad AC3_LFE_LOWPASS[4];

// Runs n samples of nChannels channels (at most kAc3MaxChannels) through the same nSections
// sections in order; ppState[c] holds channel c's x1, x2, y1, y2 per section. pIn and pOut may be
// the same. The transient high-passes of 2 and 5 channels and the one-channel LFE low-pass run all
// their sections (and channels) per sample, so that the recursions overlap; any other shape runs one
// channel and one section at a time.
void RunAc3Biquads(const tAc3Biquad* pSections, int nSections, double (*const* ppState)[4],
                   const double* const* ppIn, double* const* ppOut, int nChannels, int n);

// One block of each of nChannels channels (at most kAc3MaxChannels), side by side: y = 0.49975 x - s,
// s += 0.0001 y (DC removal). A non-finite sample counts as 0 and samples are held within +-16, so
// nothing can poison the filters behind.
void ConditionAc3Inputs(const double* const* ppIn, const int* pStrides, double* const* ppDcState,
                        double* const* ppOut, int nChannels);

// Mean square of each of nChannels blocks (at most kAc3MaxChannels), the sums side by side.
void Ac3BlockEnergies(const double* const* ppBlocks, int nChannels, double* pEnergy);

struct tAc3TransientState {
  double aafFilter[2][4];   // the two high-pass sections
  double afLastPeak[3];     // the last segment peak of the previous block, levels 1..3
  double fPrevEnergy;       // energy and switch flag of the last block that saved them
  bool bPrevBlockSwitch;
};

struct tAc3TransientFlags {
  bool bBlockSwitch;  // two short transforms
  bool bStrong;       // coarse exponents
};

// Decides the flags of nChannels conditioned blocks (at most kAc3MaxFullChannels) with energies
// pEnergy; pScratch holds 256 doubles per channel.
void DetectAc3Transients(tAc3TransientState* const* ppState, const double* const* ppBlock, const double* pEnergy,
                         double (*pScratch)[kAc3BlockSamples], tAc3TransientFlags* pFlags, int nChannels);

}  // namespace sysfx
