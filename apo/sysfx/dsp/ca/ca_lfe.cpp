/*
 * Low-passes the LFE plane through three cascaded recursive sections whose state lives in the
 * encoder across frames, and keeps every 64th output, eight per frame. From their RMS it picks a
 * scale index, then quantises each kept output to a signed 8-bit code in steps of 0.035 times that
 * scale factor.
 */
#include "apo/sysfx/dsp/ca/ca_lfe.h"

#include <algorithm>
#include <cmath>

#include "apo/sysfx/dsp/ca/ca_filter_bank.h"
#include "apo/sysfx/dsp/ca/ca_tables.h"

namespace sysfx {

namespace {

constexpr double kLfeInputScale = 32767.0 * 256.0 * 3.102837678156222e-05;
constexpr double kLfeStep = 0.035;
constexpr int kDecimation = 64;

// w = x + K w[n-2] + L w[n-1]; y = w + O w[n-1] + N w[n-2].
struct tSection {
  double k, l, n, o;
};
constexpr tSection kSections[3] = {
    {-0.969853087, 1.96960407, 1, -1.96433582},
    {-0.978793854, 1.97855458, 1, -1.99518472},
    {-0.992509614, 1.99227871, 1, -1.99741806},
};

}  // namespace

void EncodeCaLfe(const float* pPlane, tCaEncoder* e) {
  double samples[kCaLfeSamples];
  for (size_t i = 0; i < kCaFrameSamples; ++i) {
    double x = ConditionCaSample(pPlane[i]) * kLfeInputScale;
    for (int s = 0; s < 3; ++s) {
      double* w = e->aafLfeFilter[s];
      // w[0] holds w[n-1] and w[1] holds w[n-2]; the state shifts only after both uses.
      const double now = x + kSections[s].k * w[1] + kSections[s].l * w[0];
      x = now + kSections[s].o * w[0] + kSections[s].n * w[1];
      w[1] = w[0];
      w[0] = now;
    }
    // This keeps outputs 63, 127, ..., 511 as samples 0..7.
    if ((i + 1) % kDecimation == 0) samples[i / kDecimation] = x;
  }
  double power = 0.0;
  for (double v : samples) power += v * v;
  // The level is capped at entry 124 and raised to entry 0 below, so the search ends in 0..124.
  const double level = std::min(std::sqrt(power / kCaLfeSamples), static_cast<double>(CA_SCALE_FACTOR[124]));
  const double floor = std::max(level, static_cast<double>(CA_SCALE_FACTOR[0]));
  // j is the smallest index whose factor reaches the level, so the scale never falls below the
  // RMS.
  int j = 0;
  while (j < 124 && CA_SCALE_FACTOR[j] < floor) ++j;
  e->nLfeScale = static_cast<uint8_t>(j);
  const double step = CA_SCALE_FACTOR[j] * kLfeStep;
  for (int i = 0; i < kCaLfeSamples; ++i) {
    // Values are clamped, rounded half up and stored as two's complement bytes. Example: -3.6
    // rounds to -4 and is stored as 252.
    const double v = std::clamp(samples[i] / step, -128.0, 127.0);
    e->abLfeCode[i] = static_cast<uint8_t>(static_cast<int>(std::floor(v + 0.5)) & 255);
  }
}

}  // namespace sysfx
