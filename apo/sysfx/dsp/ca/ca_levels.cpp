/*
 * Decides whether a subband's second half of eight samples is loud enough against its first half
 * to get its own scale, and turns a level into a 7-bit scale index. DecideCaTransient compares the
 * mean squares of the two halves and fills the levels and the energy measure. CaScaleIndex bisects
 * the scale-factor table's midpoints.
 */
#include "apo/sysfx/dsp/ca/ca_levels.h"

#include <cmath>

#include "apo/sysfx/dsp/ca/ca_tables.h"

namespace sysfx {

namespace {

// A subband is transient when its second half's mean square is at least this many times its first
// half's.
constexpr double kTransientThreshold[kCaSubbands] = {
    6,      6.315,  6.63,   6.945,  7.26,   7.575,  7.89,   8.205,  8.52,   8.835,  9.165,
    9.48,   9.795,  10.11,  10.425, 10.74,  11.055, 11.37,  11.685, 12,     1498.5, 1498.5,
    1498.5, 1498.5, 1498.5, 1498.5, 1498.5, 1498.5, 1498.5, 1498.5, 1498.5, 1498.5,
};
// The highest valid scale index; 125..127 are invalid.
constexpr int kLastIndex = 124;

double MeanSquare(const double* p) {
  double sum = 0.0;
  for (int i = 0; i < 8; ++i) sum += p[i] * p[i];
  return sum / 8.0;
}

}  // namespace

void DecideCaTransient(const double* pSamples, int sb, tCaSubband* s) {
  const double e1 = MeanSquare(pSamples), e2 = MeanSquare(pSamples + 8);
  s->bPredicted = false;
  // The e2 > 0 test keeps silence out, since 0 * t <= 0 would pass. Example: halves of 10 and 1000
  // at sb 5 give e1 = 100 and e2 = 1e6; 757.5 <= 1e6, so the subband is transient with levels 10
  // and 1000.
  if (sb < kCaCodedSubbands && e2 > 0.0 && e1 * kTransientThreshold[sb] <= e2) {
    s->bTransient = true;
    s->afLevel[0] = std::sqrt(e1);
    s->afLevel[1] = std::sqrt(e2);
    s->fMeasure = e2;
  } else {
    s->bTransient = false;
    // A steady subband gets one RMS level over all sixteen samples.
    s->afLevel[0] = std::sqrt((e1 + e2) / 2.0);
    s->afLevel[1] = 0.0;
    s->fMeasure = (e1 + e2) / 2.0;
  }
}

uint8_t CaScaleIndex(double fLevel) {
  // The midpoints rise with j: bisect for the first at or above the level.
  int lo = 0, hi = kLastIndex;  // the answer lies in lo..hi
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    // The two entries are added as doubles, so their sum cannot overflow int32.
    if ((CA_SCALE_FACTOR[mid] + static_cast<double>(CA_SCALE_FACTOR[mid + 1])) / 2.0 >= fLevel) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // A level above every midpoint leaves lo at 124.
  return static_cast<uint8_t>(lo);
}

}  // namespace sysfx
