/*
 * Scales side by a per-rate gain and runs it through a per-rate FIR over the delay line, while mid
 * only takes a gain. Column 1 picks between two gain sets.
 */
#include "apo/sysfx/dsp/module_chain/chain_modules.h"

namespace sysfx {

void ApplySideFilter(tSideFilter* m, const int32_t* c) {
  TakeInRange(c[0], 0, 1, &m->bOn);
  TakeInRange(c[1], 0, 1, &m->iGainSet);
}

void RunSideFilter(const tSideFilter* m, int rate, tDelayLine* line, float* pMid, float* pSide) {
  const tSideFilterRate& r = SIDE_FILTER_RATES[rate];
  const float sideGain = r.afSideGain[m->iGainSet], midGain = SIDE_FILTER_MID_GAIN[m->iGainSet];
  const int32_t base = line->iPosition;
  for (int j = 0; j < kChainStep; ++j) {
    const int32_t q = base + j;
    // Written first, so the dot product from q includes this sample.
    LineWrite(line, q, ClipUnit(sideGain * pSide[j]));
    pSide[j] = ClipUnit(LineDot(line, q, r.pTaps, r.nTaps));
    pMid[j] = ClipUnit(midGain * pMid[j]);
  }
}

}  // namespace sysfx
