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

// Prediction of x[n] from x[n-1..n-4] with Q13 coefficients, rounded as a decoder rounds it.
double PredictCaSample(const double* pPrevious, const int16_t* pCoeff);

// True for a value a decoder holds unchanged: inside 24 bits. Decoders differ beyond them (one
// saturates prediction, residual and sum, another keeps them whole), so a predicted subband's
// values must all stay inside for its reconstruction to be the decoders'.
bool IsCaSampleInRange(double x);

// Chooses prediction for a non-transient subband of the low bands: on success the subband's
// measure and level become the residual's. A sequence or a prediction beyond 24 bits is never
// predicted.
void DecideCaPrediction(const double* pSequence, tCaSubband* pSubband);

}  // namespace sysfx
