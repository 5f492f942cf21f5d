// Forward-adaptive prediction of a subband: order-4 Levinson-Durbin on the frame and the
// previous frame's last four samples, a two-stage search of the standard's codebook, and the
// decision whether the residual pays for the codebook index.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

// Predictor a1..a4 (x^[n] = sum a_k x[n-k]) of 20 samples; false when the samples or the error
// energy vanish or the result is not finite, and then no prediction.
bool SolveCaPredictor(const double* pSamples, double* pCoeff);

// The codebook row nearest to the Q13 coefficients: first the nearest group mean, then the
// nearest of that group's 64 rows.
uint16_t SearchCaCodebook(const int32_t* pQ13);

// Prediction of x[n] from x[n-1..n-4] with Q13 coefficients, rounded and held in 24 bits.
double PredictCaSample(const double* pPrevious, const int16_t* pCoeff);

// Chooses prediction for a non-transient subband of the low bands: on success the subband's
// measure and level become the residual's.
void DecideCaPrediction(const double* pSequence, tCaSubband* pSubband);

}  // namespace sysfx
