#include "engine/downmix_limiter.h"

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
}  // namespace

void LimiterProcess(float* const apChannel[2], int /*nChannels*/, tLimiterState* s) {
  if (s->bStarted == 0) s->bStarted = 1;
  for (int c = 0; c < 2; ++c) std::memcpy(&s->afHistory[c][kLimiterLookAhead], apChannel[c], kEngineBlockFrames * sizeof(float));

  for (int seg = 0; seg < 16; ++seg) {
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c) {
      for (int k = 32 * seg; k < 32 * seg + 64; ++k) {
        float v = std::fabs(s->afHistory[c][k]);
        if (v > peak) peak = v;
      }
    }
    s->afSegmentPeak[1 + seg] = peak;
  }

  const float kRootTwo = 1.414f;
  int i = 31, j = 0;
  float b = 0.0f;
  for (int k = 0; k < kEngineBlockFrames; ++k) {
    if (k % 32 == 0) b = s->afSegmentPeak[1 + k / 32];
    float c = s->afRing[i];
    float e;
    if (b > 0.85f && b > c) {
      e = kCoefficients.fFast;
    } else if (b > 2.0f * c) {
      e = kCoefficients.fFast;
    } else if (b > kRootTwo * c) {
      e = kCoefficients.fMedium;
    } else {
      e = kCoefficients.fSlow;
    }
    float g = (1.0f - e) * c + e * b;
    s->fEnvelope = s->fEnvelope + (g - s->afRing[j]) * 0.03125f;
    s->afRing[j] = g;
    if (!(s->fEnvelope >= 1e-10f)) s->fEnvelope = 1e-10f;
    float h = s->fEnvelope;
    if (h > 0.85f) {
      h = 0.85f + (h - 0.85f) * 0.5f;
      if (h > 0.95f) h = 0.95f + (h - 0.95f) * 0.5f;
    }
    float gain = h / s->fEnvelope;
    if (gain > 1.0f) gain = 1.0f;
    float inverse = 1.0f / s->fEnvelope;
    if (inverse < gain) gain = inverse;
    for (int ch = 0; ch < 2; ++ch) apChannel[ch][k] = gain * s->afHistory[ch][k];
    i = (i + 1) & 31;
    j = (j + 1) & 31;
  }

  for (int c = 0; c < 2; ++c) std::memcpy(s->afHistory[c], &s->afHistory[c][kEngineBlockFrames], kLimiterLookAhead * sizeof(float));
  s->afSegmentPeak[0] = s->afSegmentPeak[16];

  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < kEngineBlockFrames; ++k) {
      float v = apChannel[c][k];
      if (!(v >= -1.0f)) v = -1.0f;
      if (v > 1.0f) v = 1.0f;
      apChannel[c][k] = v;
    }
  }
}

}  // namespace ENGINE_NS
