#include "engine/upmix_filter_bank.h"

#include <cstring>

#include "engine/upmix_dct.h"
#include "engine/upmix_tables.h"

namespace ENGINE_NS {

namespace {
constexpr double kOutputScale = 1.0 / 2147483648.0;  // 2^-31
constexpr int kPhases = 2 * kUpmixSlice;
constexpr int kTapsPerPhase = kUpmixTaps / kPhases;
}  // namespace

void UpmixAppendInput(double* pHistory, const float* pSamples) {
  double* newest = pHistory + kUpmixTaps - kUpmixSlice;
  for (int n = 0; n < kUpmixSlice; ++n) newest[n] = pSamples[n] * kUpmixInputScale;
}

void UpmixAnalyse(const double* pHistory, double* pPartial, double* pFolded, double* pBand) {
  const double* w = UPMIX_WINDOW;
  for (int i = 0; i < kPhases; ++i) {
    double sum = 0.0;
    for (int j = 0; j < kTapsPerPhase; ++j) sum += w[i + kPhases * j] * pHistory[i + kPhases * j];
    pPartial[i] = sum;
  }
  const double* y = pPartial;
  for (int i = 0; i < kUpmixSlice; ++i) pFolded[i] = y[i] - y[31 - i] - y[32 + i] - y[63 - i];
  UpmixDctIv32(pBand, pFolded);
}

void UpmixAdvanceHistory(double* pHistory) {
  std::memmove(pHistory, pHistory + kUpmixSlice, (kUpmixTaps - kUpmixSlice) * sizeof(double));
}

void UpmixSynthesise(tUpmixSynthesis* p, double* pSamples) {
  const double* w = UPMIX_WINDOW;
  double* s = p->adHistory;
  double* o = p->adAccumulator;
  UpmixDctIv32(s, p->adBand);
  for (int j = 0; j < kUpmixSlice; ++j) {
    double first = 0.0, second = 0.0;
    for (int m = 0; m < kTapsPerPhase; ++m) {
      const double a = s[j + kPhases * m], b = s[31 - j + kPhases * m];
      first += (a - b) * w[j + kPhases * m];
      second -= (a + b) * w[32 + j + kPhases * m];
    }
    o[j] += first;
    o[32 + j] += second;
  }
  for (int j = 0; j < kUpmixSlice; ++j) pSamples[j] = o[j] * kOutputScale;
  // The transformed slices move on by one; the second half of the accumulator becomes the first.
  std::memmove(s + kUpmixSlice, s, (kUpmixTaps - kUpmixSlice) * sizeof(double));
  std::memcpy(o, o + kUpmixSlice, kUpmixSlice * sizeof(double));
  std::memset(o + kUpmixSlice, 0, kUpmixSlice * sizeof(double));
}

}  // namespace ENGINE_NS
