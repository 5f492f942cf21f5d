#include "apo/sysfx/dsp/filter_sections.h"

#include <cmath>

namespace sysfx {

namespace {

constexpr float kPi = 3.14159265358979f;

// A frequency the designs can take: from 0 up to, not including, half the rate.
bool BelowNyquist(int32_t hz, uint32_t rate) { return hz >= 0 && 2.0 * hz < rate; }

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

void DesignPeakingSection(tPeakingSection* s) {
  if (!s->bRedesign || !DesignRateValid(s->wfx)) return;
  const uint32_t rate = s->wfx.nSamplesPerSec;
  s->bRedesign = 0;
  s->x1 = s->x2 = s->y1 = s->y2 = 0.0f;
  const float fs = static_cast<float>(rate);
  const float v0 = std::pow(10.0f, static_cast<float>(s->iGainDB) / 20.0f);
  s->fHalfGain = (v0 - 1.0f) * 0.5f;
  const float t = std::tan(kPi * static_cast<float>(s->iBandWidthHz) / fs);
  if (s->iGainDB > 0) {
    s->c = (t - 1.0f) / (t + 1.0f);
  } else if (s->iGainDB < 0) {
    s->c = (t - v0) / (t + v0);
  }
  s->d = std::cos(2.0f * kPi * static_cast<float>(s->iCentreHz) / fs) * (s->c - 1.0f);
  // The all-pass denominator is 1 + d z^-1 - c z^-2: stable when |c| < 1 and |d| < 1 - c. The
  // poles alone decide: a centre past half the rate, or below 0, peaks at its mirror. A gain of
  // 0 dB is skipped whatever the coefficients.
  s->bDesigned = s->iGainDB != 0 && Finite(s->fHalfGain) && Finite(s->c) && Finite(s->d) && std::fabs(s->c) < 1.0f &&
                 std::fabs(s->d) < 1.0f - s->c;
}

void DesignHighPassSection(tHighPass2Section* s) {
  if (!s->bRedesign || !DesignRateValid(s->wfx)) return;
  const uint32_t rate = s->wfx.nSamplesPerSec;
  s->bRedesign = 0;
  s->w1 = s->w2 = 0.0f;
  const float k = std::tan(kPi * static_cast<float>(s->iCutoffHz) / static_cast<float>(rate));
  const float sqrt2 = 1.41421356f;
  const float norm = 1.0f / (1.0f + sqrt2 * k + k * k);
  s->b0 = norm;
  s->b1 = -2.0f * norm;
  s->a1 = 2.0f * (k * k - 1.0f) * norm;
  s->a2 = (1.0f - sqrt2 * k + k * k) * norm;
  // At 0 Hz both poles sit on z = 1.
  s->bDesigned = s->iCutoffHz > 0 && BelowNyquist(s->iCutoffHz, rate) && Finite(s->a1) && Finite(s->a2) &&
                 std::fabs(s->a2) < 1.0f && std::fabs(s->a1) < 1.0f + s->a2;
}

void DesignFirstOrderSection(tFirstOrderSection* s) {
  if (!s->bRedesign || !DesignRateValid(s->wfx)) return;
  const uint32_t rate = s->wfx.nSamplesPerSec;
  s->bRedesign = 0;
  s->x1 = s->ap1 = 0.0f;
  const float t = std::tan(kPi * static_cast<float>(s->iCutoffHz) / static_cast<float>(rate));
  s->c = (t - 1.0f) / (t + 1.0f);
  // At 0 Hz c is -1 and the section is a pass-through; it passes exactly instead of through a
  // pole on the unit circle.
  s->bDesigned = s->iCutoffHz > 0 && BelowNyquist(s->iCutoffHz, rate) && Finite(s->c) && std::fabs(s->c) < 1.0f;
}

}  // namespace sysfx
