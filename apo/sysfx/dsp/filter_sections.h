// The three recursive sections of the speaker equaliser bank and the first-order high-pass:
// a peaking section (an all-pass mixed with its input), a second-order Butterworth high-pass and
// a first-order high-pass. Designs are single precision and run outside the processing path.
#pragma once

#include <cstdint>

#include <mmreg.h>
#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

// Sections are designed only for rates in 1..kMaxDesignRate.
constexpr uint32_t kMaxDesignRate = 192000;

struct tPeakingSection {
  int32_t iGainDB;
  float c;          // first all-pass coefficient
  float d;          // second all-pass coefficient
  float fHalfGain;  // (V0 - 1) / 2
  float x1, x2, y1, y2;
  WAVEFORMATEX wfx;  // its rate is the design rate
  int32_t iCentreHz;
  int32_t iBandWidthHz;
  int32_t bRedesign;
  int32_t bDesigned;  // the coefficients are a stable design; otherwise the section passes its input
};

struct tHighPass2Section {
  float b0, b1, a1, a2;
  float w1, w2;
  int32_t iCutoffHz;
  WAVEFORMATEX wfx;
  int32_t bRedesign;
  int32_t bDesigned;
};

struct tFirstOrderSection {
  float x1;   // x[n-1]
  float ap1;  // all-pass output ap[n-1]
  float c;
  int32_t iCutoffHz;
  WAVEFORMATEX wfx;
  int32_t bRedesign;
  int32_t bDesigned;  // false while the cut-off is 0 Hz (c = -1, a pass-through) or invalid
};

// Each design acts only while the redesign flag is set and the section's rate is in
// 1..kMaxDesignRate; then it clears the flag and the state. Frequencies that are negative or at or
// above half the rate, a bandwidth of 0, or coefficients that would not be stable leave the
// section marked undesigned, so it passes its samples.
void DesignPeakingSection(tPeakingSection* s);
void DesignHighPassSection(tHighPass2Section* s);
void DesignFirstOrderSection(tFirstOrderSection* s);

inline bool DesignRateValid(const WAVEFORMATEX& f) { return f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= kMaxDesignRate; }

inline float RunPeakingSection(tPeakingSection* s, float x) {
  if (!s->bDesigned) return x;
  const float ap = FlushTiny(s->d * (s->x1 - s->y1) + s->c * (s->y2 - x) + s->x2);
  s->x2 = s->x1;
  s->x1 = x;
  s->y2 = s->y1;
  s->y1 = ap;
  return (x - ap) * s->fHalfGain + x;
}

inline float RunHighPassSection(tHighPass2Section* s, float x) {
  if (!s->bDesigned) return x;
  const float w = FlushTiny(x - s->a1 * s->w1 - s->a2 * s->w2);
  const float y = s->b0 * (w + s->w2) + s->b1 * s->w1;
  s->w2 = s->w1;
  s->w1 = w;
  return y;
}

// The all-pass core alone: (x - ap) / 2 with whatever coefficient the section holds.
inline float RunFirstOrderCore(tFirstOrderSection* s, float x) {
  const float ap = FlushTiny((x - s->ap1) * s->c + s->x1);
  s->x1 = x;
  s->ap1 = ap;
  return (x - ap) * 0.5f;
}

inline float RunFirstOrderSection(tFirstOrderSection* s, float x) {
  return s->bDesigned ? RunFirstOrderCore(s, x) : x;
}

}  // namespace sysfx
