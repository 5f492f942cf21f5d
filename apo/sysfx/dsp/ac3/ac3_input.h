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

// Runs n samples of nChannels channels through the same nSections sections in order; ppState[c]
// holds channel c's x1, x2, y1, y2 per section. pIn and pOut may be the same. Channels go two to a
// register, all their sections per sample, as the input stage runs them.
void RunAc3Biquads(const tAc3Biquad* pSections, int nSections, double (*const* ppState)[4],
                   const double* const* ppIn, double* const* ppOut, int nChannels, int n);

// One coded channel's block through the input stage.
struct tAc3InputChannel {
  const double* pIn;  // the caller's samples, nStride apart
  int nStride;
  bool bLfe;
  double* pDcState;       // s of the DC removal
  double (*pFilter)[4];   // x1, x2, y1, y2 of the transient high-pass's 2 sections, or the LFE low-pass's 4
  double* pOut;           // the block: conditioned, or for the LFE conditioned and low-passed
  double fEnergy;         // out, full channels: the conditioned block's mean square
  double afPeak[4];       // out, full channels: the high-passed block's peak magnitude per 64 samples
};

// Per channel: y = 0.49975 x - s, s += 0.0001 y (DC removal; a non-finite sample counts as 0 and
// samples are held within +-16, so nothing can poison the filters behind), then the LFE low-pass,
// or for a full channel the transient high-pass, of which only the peaks are kept. Two channels go
// to a register and each pair runs alone with its state in registers (two pairs at once do not fit
// them, and were no faster).
void RunAc3InputStage(tAc3InputChannel* pChannels, int nChannels);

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

// The flags of a full channel's block from the input stage's peaks and energy.
tAc3TransientFlags DetectAc3Transient(tAc3TransientState* pState, const tAc3InputChannel& block);

}  // namespace sysfx
