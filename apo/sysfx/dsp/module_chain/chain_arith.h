// The module chain's arithmetic: every intermediate value clipped to -1..1 (ClipUnit) as the 16-bit
// machine it stands in for keeps it, states flushed before they turn denormal (FlushTiny), and the
// two building blocks the modules share (the resonant section and the envelope gain).
#pragma once

#include <cmath>

#include "apo/sysfx/dsp/module_chain/module_chain_tables.h"
#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

struct tResonantState {
  float c, d;
};

// y = 2 (c + d - k0 x), then the state turns by (k3, k4), driven by x.
inline float RunResonantSection(const tResonantSection& k, tResonantState* s, float x) {
  const float y = ClipUnit(2.0f * ClipUnit(s->c + s->d - k.k0 * x));
  const float d = s->d;
  s->d = FlushTiny(ClipUnit(k.k3 * d + k.k1 * x - k.k4 * s->c));
  s->c = FlushTiny(ClipUnit(k.k3 * s->c + k.k2 * x + k.k4 * d));
  return y;
}

// The envelope gain: e follows p with its rise and fall; gamma approaches 0.5 / (K (e + offset))
// by one Newton step per sample.
struct tEnvelopeGain {
  float fEnvelope;
  float fGamma;
};

inline float StepEnvelopeGain(tEnvelopeGain* g, float p, float rise, float fall, float k, float offset) {
  const float d = ClipUnit(p - g->fEnvelope);
  g->fEnvelope = FlushTiny(ClipUnit(g->fEnvelope + rise * d + fall * std::fabs(d)));
  const float w = ClipUnit(g->fEnvelope + offset);
  g->fGamma = FlushTiny(ClipUnit(2.0f * g->fGamma * (1.0f - std::fmin(0.75f, k * g->fGamma * w))));
  return g->fGamma;
}

}  // namespace sysfx
