#include "engine/downmix_limiter.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ENGINE_NS {

static float DecibelGain(double exponent) { return static_cast<float>(std::sqrt(std::pow(10.0, exponent))); }

void SetupDownmixGains(tDownmixState* pState) {
  pState->fMainGain = 1.0f;
  pState->fLfeScale = 1.0f;
  bool variantOne = pState->iVariant == 1;
  if (pState->iMode == 1) {
    pState->fMainGain = DecibelGain(variantOne ? -0.3 : -0.5);
    pState->fLfeScale = DecibelGain(variantOne ? -0.6 : -0.8);
  } else if (pState->iMode == 2) {
    pState->fMainGain = DecibelGain(variantOne ? 0.45 : 0.3);
  }
}

void Downmix(float* const apIn[6], float* const apOut[2], int iSurroundOption) {
  const float a = DecibelGain(-0.3);
  const float b = iSurroundOption != 0 ? DecibelGain(-0.6) : 0.0f;
  const float c = iSurroundOption != 0 ? DecibelGain(-0.8) : DecibelGain(-0.6);
  const float *L = apIn[0], *R = apIn[1], *Ls = apIn[2], *Rs = apIn[3], *C = apIn[4], *Lfe = apIn[5];
  for (int n = 0; n < kEngineBlockFrames; ++n) {
    float common = a * C[n] + b * Lfe[n];
    apOut[0][n] = (common + Ls[n] + L[n]) * c;
    apOut[1][n] = (common + R[n] + Rs[n]) * c;
  }
}

void LimiterReset(tLimiterState* pState) {
  for (auto& row : pState->afHistory) std::memset(row, 0, kLimiterLookAhead * sizeof(float));
  std::memset(pState->afSegmentPeak, 0, sizeof pState->afSegmentPeak);
  std::memset(pState->afRing, 0, sizeof pState->afRing);
  pState->bStarted = 0;
  pState->fEnvelope = 0.0f;
  pState->dwMagic = kLimiterMagic;
}

namespace {
// Attack and release coefficients e = 1 - exp(d), with exp in double and the result in float.
struct tLimiterCoefficients {
  float fFast, fMedium, fSlow;
  tLimiterCoefficients()
      : fFast(1.0f - static_cast<float>(std::exp(-0.2083333432674408))),
        fMedium(1.0f - static_cast<float>(std::exp(-0.0004166666476521641))),
        fSlow(1.0f - static_cast<float>(std::exp(-0.00020833332382608205))) {}
};
const tLimiterCoefficients kCoefficients;
const float kOneMinusFast = 1.0f - kCoefficients.fFast;
const float kOneMinusMedium = 1.0f - kCoefficients.fMedium;
const float kOneMinusSlow = 1.0f - kCoefficients.fSlow;
}  // namespace

void LimiterProcess(float* const apChannel[2], int /*nChannels*/, tLimiterState* s) {
  if (s->bStarted == 0) s->bStarted = 1;
  for (int c = 0; c < 2; ++c) std::memcpy(&s->afHistory[c][kLimiterLookAhead], apChannel[c], kEngineBlockFrames * sizeof(float));

  // Peaks of the 17 stretches of 32 samples over both channels, four lanes at a time (a NaN sample
  // never wins); segment s spans stretches s and s + 1.
  float stretchPeak[17];
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (int q = 0; q < 17; ++q) {
    __m128 peak = _mm_setzero_ps();
    for (int c = 0; c < 2; ++c) {
      for (int k = 32 * q; k < 32 * q + 32; k += 4) {
        peak = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(&s->afHistory[c][k]), absMask), peak);
      }
    }
    peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
    peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, 1));
    stretchPeak[q] = _mm_cvtss_f32(peak);
  }
  for (int seg = 0; seg < 16; ++seg) {
    s->afSegmentPeak[1 + seg] = std::max(stretchPeak[seg], stretchPeak[seg + 1]);
  }

  const float kRootTwo = 1.414f;
  // smoothed(k) is ring[k] in the state's terms: 32 samples back, then this block. The envelope
  // lives in a local: the output stores could otherwise alias it.
  float smoothed[kLimiterLookAhead + kEngineBlockFrames];
  std::memcpy(smoothed, s->afRing, sizeof s->afRing);
  float* const g = smoothed + kLimiterLookAhead;
  float envelope = s->fEnvelope;
  float c = s->afRing[31];
  for (int k = 0; k < kEngineBlockFrames; ++k) {
    const float b = s->afSegmentPeak[1 + k / 32];
    // The three smoothings are worked out side by side and one is picked without branches (the
    // comparisons follow the signal and would mispredict); the products with b and the 1 - e do
    // not depend on the previous sample, so only one product and one sum wait for it.
    const float fast = kOneMinusFast * c + kCoefficients.fFast * b;
    const float medium = kOneMinusMedium * c + kCoefficients.fMedium * b;
    const float slow = kOneMinusSlow * c + kCoefficients.fSlow * b;
    const bool isFast = (b > 0.85f && b > c) || b > 2.0f * c;
    const bool isMedium = b > kRootTwo * c;
    c = isFast ? fast : (isMedium ? medium : slow);
    g[k] = c;
    envelope = envelope + (c - g[k - kLimiterLookAhead]) * 0.03125f;
    if (!(envelope >= 1e-10f)) envelope = 1e-10f;
    // Up to the knee h is the envelope itself, so the gain is exactly 1.
    float gain = 1.0f;
    if (envelope > 0.85f) {
      float h = 0.85f + (envelope - 0.85f) * 0.5f;
      if (h > 0.95f) h = 0.95f + (h - 0.95f) * 0.5f;
      gain = h / envelope;
      if (gain > 1.0f) gain = 1.0f;
      const float inverse = 1.0f / envelope;
      if (inverse < gain) gain = inverse;
    }
    for (int ch = 0; ch < 2; ++ch) {
      float v = gain * s->afHistory[ch][k];
      if (!(v >= -1.0f)) v = -1.0f;
      if (v > 1.0f) v = 1.0f;
      apChannel[ch][k] = v;
    }
  }
  s->fEnvelope = envelope;
  std::memcpy(s->afRing, smoothed + kEngineBlockFrames, sizeof s->afRing);

  for (int c = 0; c < 2; ++c) std::memcpy(s->afHistory[c], &s->afHistory[c][kEngineBlockFrames], kLimiterLookAhead * sizeof(float));
  s->afSegmentPeak[0] = s->afSegmentPeak[16];
}

}  // namespace ENGINE_NS
