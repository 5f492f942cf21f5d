#include "apo/sysfx/dsp/biquad_cascade.h"

#include <cmath>

#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {
constexpr double kStateLimit = 1e30;
}  // namespace

void LoadBiquadCascades(tBiquadCascade pPair[2], const tBiquadCoefficients* c) {
  for (int ch = 0; ch < 2; ++ch) {
    tBiquadCascade* q = &pPair[ch];
    q->nSections = c->nSections < kBiquadMaxSections ? c->nSections : kBiquadMaxSections;
    for (uint32_t i = 0; i < q->nSections; ++i) {
      const double* k = c->aadCoef[ch][i];
      tBiquadSection* s = &q->aSections[i];
      s->b0 = k[0], s->b1 = k[1], s->b2 = k[2], s->a1 = k[3], s->a2 = k[4];
    }
  }
}

void ClearBiquadCascadeState(tBiquadCascade* q) {
  for (tBiquadSection& s : q->aSections) s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
}

void ProcessBiquadCascade(tBiquadCascade* q, void* pSample, uint32_t cbBuffer) {
  if (SampleLayoutOf(q->wfx) != kSampleFloat) return;
  const uint32_t n = q->nSections < kBiquadMaxSections ? q->nSections : kBiquadMaxSections;
  tBiquadSection* sections = q->aSections;
  FilterChannelInPlace(q->wfx, pSample, cbBuffer, [sections, n](float x) {
    // Silence enters as a tiny constant, on purpose: it keeps the sections out of denormals.
    if (std::fabs(x) < 1e-9f) x = 1e-9f;
    for (uint32_t i = 0; i < n; ++i) {
      tBiquadSection& s = sections[i];
      double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
      // Held inside the float range: the blob's coefficients come from outside.
      y = y > kStateLimit ? kStateLimit : (y < -kStateLimit ? -kStateLimit : y);
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = static_cast<float>(y);
      x = s.y1;
    }
    return x;
  });
  // A section the blob made unstable would carry NaN from here on; it restarts from silence.
  for (uint32_t i = 0; i < n; ++i) {
    const tBiquadSection& s = sections[i];
    if (!std::isfinite(s.x1 + s.x2 + s.y1 + s.y2)) {
      ClearBiquadCascadeState(q);
      break;
    }
  }
}

}  // namespace sysfx
