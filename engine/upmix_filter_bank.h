// The up-mixer's 32-band cosine-modulated filter bank. Analysis followed by synthesis of unchanged
// bands gives the input back 480 samples later, at 0.7071 of its level once the input scale of
// UpmixAppendInput and the output scale of UpmixSynthesise are counted.
#pragma once

#include "engine/upmix.h"

namespace ENGINE_NS {

// Scale of the input samples (2^31 x 45.254834); the steering's constants are set for it.
constexpr double kUpmixInputScale = 97184015973.5947;

// Appends 32 new samples, scaled, at the end of a 512-sample history (the oldest 32 having been
// dropped by UpmixAdvanceHistory after the previous slice).
void UpmixAppendInput(double* pHistory, const float* pSamples);
// The 32 band values of the slice from the history: windowed partial sums, folding, transform.
void UpmixAnalyse(const double* pHistory, double* pPartial, double* pFolded, double* pBand);
// Drops the oldest 32 samples of the history.
void UpmixAdvanceHistory(double* pHistory);
// One output's 32 samples from its band values (unscaled to the input's range).
void UpmixSynthesise(tUpmixSynthesis* pSynthesis, double* pSamples);

}  // namespace ENGINE_NS
