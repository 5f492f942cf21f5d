/*
 * Row 1's pseudo-stereo module. Each mid sample is written to the delay line, and three older
 * samples (a, a+b and a+b+c positions below it) each drive one resonant section. Their clipped sum
 * replaces the side, or, with blending on, is added to the real side under an adaptive weight. The
 * mid then passes through the rate's first-order filter. Switching the module on or off zeroes all
 * its state.
 */
#include <cstring>

#include "apo/sysfx/dsp/module_chain/chain_modules.h"

namespace sysfx {

namespace {

constexpr float kEnvelopeKeep = 0.999969482f;
constexpr float kEnvelopeNew = 0.000122070312f;
constexpr float kWeightStep = 3.05175781e-05f;

// e := keep e + new |x| at full precision: the float and its rounding remainder carry it.
float FollowEnvelope(float* pEnvelope, float* pRemainder, float x) {
  // Summed in double so the remainder keeps what rounding to float drops; feeding it back each
  // sample stops a slow decay from stalling.
  const double total = kEnvelopeKeep * (static_cast<double>(*pEnvelope) + *pRemainder) + kEnvelopeNew * std::fabs(x);
  *pEnvelope = static_cast<float>(total);
  *pRemainder = FlushTiny(static_cast<float>(total - *pEnvelope));
  return *pEnvelope;
}

}  // namespace

void ApplyPseudoStereo(tPseudoStereo* m, const int32_t* c) {
  // Only a valid value that differs resets the module. The memset also clears bBlend, so it is
  // saved first.
  if ((c[0] == 0 || c[0] == 1) && c[0] != m->bOn) {
    const int32_t blend = m->bBlend;
    std::memset(m, 0, sizeof *m);  // switched on or off: it starts afresh next time
    m->bOn = c[0];
    m->bBlend = blend;
  }
  TakeInRange(c[1], 0, 1, &m->bBlend);
}

void RunPseudoStereo(tPseudoStereo* m, int rate, tDelayLine* line, float* pMid, float* pSide) {
  const tPseudoStereoRate& r = PSEUDO_STEREO_RATES[rate];
  const int32_t a = r.aiDelay[0], ab = a + r.aiDelay[1], abc = ab + r.aiDelay[2];
  const int32_t base = line->iPosition;
  for (int j = 0; j < kChainStep; ++j) {
    const int32_t q = base + j;
    const float x = pMid[j];
    LineWrite(line, q, x);
    const float n = ClipUnit(RunResonantSection(r.aSection[0], &m->aSection[0], LineRead(line, q - abc)) +
                         RunResonantSection(r.aSection[1], &m->aSection[1], LineRead(line, q - ab)) +
                         RunResonantSection(r.aSection[2], &m->aSection[2], LineRead(line, q - a)));
    if (m->bBlend) {
      // Blend the pseudo-stereo in while the real side is weak against the mid, with hysteresis.
      const float mid = FollowEnvelope(&m->afEnvelope[0], &m->afRemainder[0], x);
      const float side = FollowEnvelope(&m->afEnvelope[1], &m->afRemainder[1], pSide[j]);
      // The threshold is 0.2 at weight 0 and falls to about 0.05 at weight 1. At one step per
      // sample, a full swing takes 32768 samples.
      const float threshold = 0.200012207f - 0.149993896f * m->fWeight;
      m->fWeight = side < threshold * mid ? std::fmin(1.0f, m->fWeight + kWeightStep)
                                          : std::fmax(0.0f, m->fWeight - kWeightStep);
      pSide[j] = ClipUnit(pSide[j] + ClipUnit(m->fWeight * n));
    } else {
      pSide[j] = n;
    }
    const float y = ClipUnit(r.fMidX * x + r.fMidX1 * m->fMidX1 + r.fMidY1 * m->fMidY1);
    m->fMidX1 = x;
    m->fMidY1 = FlushTiny(y);
    // The line already holds the unfiltered x, so the delayed taps see the mid before this filter.
    pMid[j] = y;
  }
}

}  // namespace sysfx
