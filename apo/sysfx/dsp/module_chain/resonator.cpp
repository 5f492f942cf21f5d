/*
 * Runs a switchable resonator that passes mid through three resonant sections in series and shares
 * the chain's delay line. ApplyResonator takes a row of four values (on, set, index, gain pair). A
 * change of the on flag clears all state except those settings through InitResonator. For each
 * step of kChainStep frames, RunResonator takes the third section's output, scales it by a gain
 * that follows its level, and adds it to the second section's output delayed by d1. Side passes
 * through the same delay.
 */
#include <cmath>

#include "apo/sysfx/dsp/module_chain/chain_modules.h"

namespace sysfx {

namespace {

constexpr float kResonatorK = 512.0f;
constexpr float kInitialGamma = 1.0f / 1024;

}  // namespace

void InitResonator(tResonator* m) {
  // Saves the settings so that the reset below clears only the section and envelope state.
  const int32_t on = m->bOn, set = m->iSet, index = m->iIndex, pair = m->iGainPair;
  *m = {};
  m->bOn = on, m->iSet = set, m->iIndex = index, m->iGainPair = pair;
  m->gain.fGamma = kInitialGamma;
}

void ApplyResonator(tResonator* m, const int32_t* c) {
  if ((c[0] == 0 || c[0] == 1) && c[0] != m->bOn) {
    m->bOn = c[0];
    InitResonator(m);
  }
  TakeInRange(c[1], 0, kResonatorSets - 1, &m->iSet);
  TakeInRange(c[2], 0, 6, &m->iIndex);
  TakeInRange(c[3], 0, 6, &m->iGainPair);
}

void RunResonator(tResonator* m, int rate, tDelayLine* line, float* pMid, float* pSide) {
  const tResonantSection* sections = RESONATOR_SETS[rate][m->iSet];
  const int32_t d1 = RESONATOR_D1[rate][m->iSet];
  const float rise = RESONATOR_RISE_FALL[rate][0], fall = RESONATOR_RISE_FALL[rate][1];
  const float offset = RESONATOR_OFFSETS.af[m->iGainPair][m->iIndex];
  const tResonatorGain& gain = RESONATOR_GAINS[m->iGainPair];
  // 2^iShift, e.g. iShift 3 gives 8.0.
  const float scale = std::ldexp(1.0f, gain.iShift);
  const int32_t base = line->iPosition;
  for (int j = 0; j < kChainStep; ++j) {
    const int32_t q = base + j;
    const float c = RunResonantSection(sections[1], &m->aSection[1], RunResonantSection(sections[0], &m->aSection[0], pMid[j]));
    const float resonance = RunResonantSection(sections[2], &m->aSection[2], c);
    // The side and the sections' output each come back d1 samples later.
    LineWrite(line, q, pSide[j]);
    const float side = LineRead(line, q - d1);
    const float delayed = LineRead(line, q - kResonatorHalf - d1);
    LineWrite(line, q - kResonatorHalf, c);
    const float g = StepEnvelopeGain(&m->gain, std::fabs(resonance), rise, fall, kResonatorK, offset);
    pMid[j] = ClipUnit(delayed + ClipUnit(ClipUnit(gain.fGain * resonance) * g * scale));
    pSide[j] = side;
  }
}

}  // namespace sysfx
