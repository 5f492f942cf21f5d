// Rows 4 and 5: the linked automatic gain and the fixed gain.
#include <cmath>

#include "apo/sysfx/dsp/module_chain/chain_modules.h"

namespace sysfx {

namespace {

// The set in effect; gamma keeps the output level when the power-of-two factor moves (by 2 at
// most per change).
void TakeLinkedGainSet(tLinkedGain* m, int32_t set, int32_t variant) {
  const tLinkedGainSet& s = LINKED_GAIN_SETS[set][variant];
  int32_t c = s.iShift2 - m->values.iShift2;
  c = c < -1 ? -1 : (c > 1 ? 1 : c);
  // c is the change in iShift2, clamped to -1..1. For example, iShift2 going from 2 to 3 gives c =
  // 1: gamma is halved while the scale doubles, so the product stays unchanged.
  m->gain.fGamma = ClipUnit(std::ldexp(m->gain.fGamma, -c));
  m->values = s;
  m->iSet = set;
  m->iVariant = variant;
}

}  // namespace

void InitLinkedGain(tLinkedGain* m) {
  *m = {};
  // The zeroed iSet and iVariant match set 0, variant 0, so the first differing row value triggers
  // a switch.
  m->values = LINKED_GAIN_SETS[0][0];
  m->gain.fGamma = 1.0f / 64;
}

void ApplyLinkedGain(tLinkedGain* m, const int32_t* c) {
  TakeInRange(c[0], 0, 1, &m->bOn);
  int32_t set = m->iSet, variant = m->iVariant;
  TakeInRange(c[1], 0, 6, &set);
  TakeInRange(c[2], 0, 2, &variant);
  // Gamma is rescaled only on a real change, so a repeated value leaves it alone.
  if (set != m->iSet || variant != m->iVariant) TakeLinkedGainSet(m, set, variant);
}

void RunLinkedGain(tLinkedGain* m, int rate, float* pMid, float* pSide) {
  const float rise = LINKED_GAIN_RISE_FALL[rate][0], fall = LINKED_GAIN_RISE_FALL[rate][1];
  const float k = std::ldexp(1.0f, m->values.iShift1), scale = std::ldexp(1.0f, m->values.iShift2);
  for (int j = 0; j < kChainStep; ++j) {
    // One level, the larger magnitude of the two planes, drives a single gain for both, keeping
    // their ratio.
    const float level = std::fmax(std::fabs(pMid[j]), std::fabs(pSide[j]));
    const float g = StepEnvelopeGain(&m->gain, level, rise, fall, k, m->values.fOffset) * scale;
    pMid[j] = ClipUnit(ClipUnit(m->values.fGain * pMid[j]) * g);
    pSide[j] = ClipUnit(ClipUnit(m->values.fGain * pSide[j]) * g);
  }
}

void ApplyFixedGain(tFixedGain* m, const int32_t* c) { m->iGain = c[1]; }

void RunFixedGain(const tFixedGain* m, float* pMid, float* pSide) {
  // INT32_MAX gives just under 1, and a negative value inverts both planes.
  const float g = static_cast<float>(m->iGain / 2147483648.0);
  for (int j = 0; j < kChainStep; ++j) {
    pMid[j] = ClipUnit(g * pMid[j]);
    pSide[j] = ClipUnit(g * pSide[j]);
  }
}

}  // namespace sysfx
