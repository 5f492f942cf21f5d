// The 32-band analysis filter bank with the standard's non-perfect-reconstruction prototype.
#pragma once

#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

// One step on a channel's history whose last 32 samples are new: 32 subband samples out.
void RunCaAnalysisStep(const float* pHistory, double* pOut);
// X[k] = 1/4 sum u[i] cos((2k + 1)(2i + 1) pi / 128).
void CaCosineTransform32(const double* pIn, double* pOut);
// Sixteen steps per channel over the frame's 512 samples of each plane. A non-finite sample
// counts as 0 and samples are held within +-16 so nothing poisons the history.
void AnalyzeCaSubbands(int nChannels, const float* const* ppPlanes, tCaEncoder* pEncoder);

// The input conditioning both the bank and the LFE use.
float ConditionCaSample(float x);

}  // namespace sysfx
