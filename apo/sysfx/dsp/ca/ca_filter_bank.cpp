/*
 * Turns 512 samples of each full-band channel into 16 steps of 32 subband samples. Each step
 * writes 32 conditioned, scaled samples at the end of the channel's history. It then windows the
 * history into 64 sums, folds them to 32 and applies the cosine transform. Finally it shifts the
 * history left by 32 for the next step.
 */
#include "apo/sysfx/dsp/ca/ca_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "apo/sysfx/dsp/ca/ca_tables.h"

namespace sysfx {

namespace {

constexpr double kInputScale = 47333055.433307;
constexpr float kInputLimit = 16.0f;

}  // namespace

float ConditionCaSample(float x) {
  // Handled before the clamp, because std::clamp returns NaN unchanged.
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -kInputLimit, kInputLimit);
}

void CaCosineTransform32(const double* pIn, double* pOut) {
  for (int k = 0; k < kCaSubbands; ++k) {
    double sum = 0.0;
    for (int i = 0; i < 32; ++i) sum += pIn[i] * CA_COSINE_32[k][i];
    pOut[k] = sum;
  }
}

void RunCaAnalysisStep(const float* pHistory, double* pOut) {
  double v[64];
  for (int i = 0; i < 64; ++i) {
    double sum = 0.0;
    for (int n = 0; n < 8; ++n) sum += static_cast<double>(pHistory[i + 64 * n]) * CA_PROTOTYPE[i + 64 * n];
    v[i] = sum;
  }
  double u[32];
  // Folds the 64 windowed sums into 32 by combining mirrored pairs from each half.
  for (int i = 0; i < 32; ++i) u[i] = (v[i] - v[31 - i]) - (v[32 + i] + v[63 - i]);
  CaCosineTransform32(u, pOut);
}

void AnalyzeCaSubbands(int nChannels, const float* const* ppPlanes, tCaEncoder* e) {
  const int channels = std::clamp(nChannels, 0, kCaFullChannels);
  for (int ch = 0; ch < channels; ++ch) {
    float* history = e->aafHistory[ch];
    for (int step = 0; step < kCaSubbandSamples; ++step) {
      const float* in = ppPlanes[ch] + 32 * step;
      for (int i = 0; i < 32; ++i) {
        history[kCaHistorySamples - 32 + i] = static_cast<float>(ConditionCaSample(in[i]) * kInputScale);
      }
      double out[kCaSubbands];
      RunCaAnalysisStep(history, out);
      for (int sb = 0; sb < kCaSubbands; ++sb) e->aaafSubband[ch][sb][step] = out[sb];
      std::memmove(history, history + 32, (kCaHistorySamples - 32) * sizeof(float));
    }
  }
}

}  // namespace sysfx
