/*
 * Fits an order-4 predictor to twenty samples (four of history, then sixteen) by autocorrelation
 * and Levinson-Durbin, and rounds it to Q13. It finds a codebook row by a two-stage search.
 * DecideCaPrediction then measures the residual with that row, rounded as PredictCaSample rounds
 * it, and accepts prediction only if the subband's fMeasure exceeds the residual by
 * kPredictionGain. It reads fMeasure as DecideCaTransient set it.
 */
#include "apo/sysfx/dsp/ca/ca_prediction.h"

#include <algorithm>
#include <cmath>

#include "apo/sysfx/dsp/ca/ca_tables.h"

namespace sysfx {

namespace {

constexpr int kOrder = 4;
constexpr int kSequence = 4 + kCaSubbandSamples;
constexpr double kPredictionGain = 2.8284271;
// The top of 24-bit signed; IsCaSampleInRange allows one more below, down to -8388608.
constexpr double kSampleLimit = 8388607.0;

// This is the squared Euclidean distance in int64. Ties keep the earlier candidate because the
// searches use a strict <.
int64_t Distance(const int32_t* a, const int16_t* b) {
  int64_t sum = 0;
  for (int k = 0; k < kOrder; ++k) {
    const int64_t d = a[k] - b[k];
    sum += d * d;
  }
  return sum;
}

}  // namespace

bool SolveCaPredictor(const double* x, double* a) {
  double r[kOrder + 1];
  for (int lag = 0; lag <= kOrder; ++lag) {
    double sum = 0.0;
    // Each lag sums over the whole unwindowed sequence, so r[lag] has 20 - lag products.
    for (int n = lag; n < kSequence; ++n) sum += x[n] * x[n - lag];
    r[lag] = sum;
  }
  // A NaN fails r[0] > 0 because comparisons with NaN are false, and an all-zero sequence fails
  // too.
  if (!(r[0] > 0.0) || !std::isfinite(r[0])) return false;
  // Prediction-error filter 1 + sum c_j z^-j, one order at a time.
  double c[kOrder + 1] = {1.0};
  double error = r[0];
  for (int i = 1; i <= kOrder; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += c[j] * r[i - j];
    const double k = -acc / error;
    double previous[kOrder + 1];
    // The update reads c[i - j], which this same loop may already have overwritten, so it works
    // from a copy.
    std::copy(c, c + kOrder + 1, previous);
    for (int j = 1; j < i; ++j) c[j] = previous[j] + k * previous[i - j];
    c[i] = k;
    // With |k| >= 1 the error stops being positive, and the solve is rejected.
    error *= 1.0 - k * k;
    if (!(error > 0.0)) return false;
  }
  for (int k = 0; k < kOrder; ++k) {
    // Negating turns the error filter's coefficients into predictor coefficients.
    a[k] = -c[k + 1];
    if (!std::isfinite(a[k])) return false;
  }
  return true;
}

uint16_t SearchCaCodebook(const int32_t* pQ13) {
  int group = 0;
  // Only the nearest group's 64 rows are searched, so a nearer row in another group can be missed.
  // The index is group * 64 + entry, for example group 2, entry 5 gives 133.
  int64_t best = Distance(pQ13, CA_PREDICTION_GROUP_MEANS[0]);
  for (int g = 1; g < 64; ++g) {
    const int64_t d = Distance(pQ13, CA_PREDICTION_GROUP_MEANS[g]);
    if (d < best) best = d, group = g;
  }
  int entry = 0;
  best = Distance(pQ13, CA_PREDICTION_CODEBOOK[group * 64]);
  for (int i = 1; i < 64; ++i) {
    const int64_t d = Distance(pQ13, CA_PREDICTION_CODEBOOK[group * 64 + i]);
    if (d < best) best = d, entry = i;
  }
  return static_cast<uint16_t>(group * 64 + entry);
}

double PredictCaSample(const double* pPrevious, const int16_t* pCoeff) {
  double sum = 0.0;
  // pPrevious points at x[n], so this reads x[n-1]..x[n-4].
  for (int k = 0; k < kOrder; ++k) sum += pCoeff[k] * pPrevious[-1 - k];
  return std::floor(sum / 8192.0 + 0.5);
}

bool IsCaSampleInRange(double x) { return x >= -kSampleLimit - 1.0 && x <= kSampleLimit; }

void DecideCaPrediction(const double* x, tCaSubband* s) {
  // On any early return the subband is left as it was.
  if (!std::all_of(x, x + kSequence, IsCaSampleInRange)) return;
  double a[kOrder];
  if (!SolveCaPredictor(x, a)) return;
  int32_t q13[kOrder];
  for (int k = 0; k < kOrder; ++k) q13[k] = static_cast<int32_t>(std::clamp(std::floor(a[k] * 8192.0), -32768.0, 32767.0));
  const uint16_t index = SearchCaCodebook(q13);
  const int16_t* coeff = CA_PREDICTION_CODEBOOK[index];
  double residual = 0.0;
  // The first four samples are history only. The residual is taken against the unquantised
  // samples.
  for (int n = 4; n < kSequence; ++n) {
    const double prediction = PredictCaSample(&x[n], coeff);
    if (!IsCaSampleInRange(prediction)) return;
    const double r = x[n] - prediction;
    residual += r * r;
  }
  residual /= kCaSubbandSamples;
  // Written as a negated test so that a NaN residual also rejects prediction.
  if (!(s->fMeasure > kPredictionGain * residual)) return;
  s->bPredicted = true;
  s->wPredictionIndex = index;
  std::copy(coeff, coeff + kOrder, s->aiCoeff);
  s->fMeasure = residual;
  s->afLevel[0] = std::sqrt(residual);
  s->afLevel[1] = 0.0;
}

}  // namespace sysfx
