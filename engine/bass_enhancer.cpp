#include "engine/bass_enhancer.h"

#include <cstring>

#include "engine/engine_level.h"

namespace ENGINE_NS {

#include "engine/bass_cutoff_table.inc"

namespace {

constexpr int N = kEngineBlockFrames;
// Init's applied cut-off, so that the first update always chooses a row.
constexpr int32_t kUnchosenCutoffHz = 1000;

// Where each run's initial delay line sits in afIirDelay: two floats per order, in run order.
constexpr int kDelayOffset[kBassRuns] = {0, 6, 12, 14, 16, 18, 20, 22, 24, 30, 36, 42};
static_assert(kDelayOffset[kBassRuns - 1] + 6 == sizeof(tBassEnhancerState::afIirDelay) / sizeof(float));

float GainOf(float fLevel) {
  if (fLevel < 0.0f) return 0.0f;
  if (fLevel > 10.0f) return 3.0f;
  return fLevel * 0.3f;
}

void ApplyLevel(tBassEnhancerState* s, float fLevel) {
  s->fAppliedLevel = fLevel;
  s->fGain = GainOf(fLevel);
}

// 50, 200, 300 and 400 Hz have their own rows; everything else between takes the 100 Hz row.
const tBassCutoffRow* RowFor(int32_t iCutoffHz) {
  const int32_t hz = iCutoffHz < 50 ? 50 : (iCutoffHz > 400 ? 400 : iCutoffHz);
  const tBassCutoffRow* pDefault = nullptr;
  for (const tBassCutoffRow& row : BASS_CUTOFF_TABLE) {
    if (row.iCutoffHz == hz) return &row;
    if (row.iCutoffHz == 100) pDefault = &row;
  }
  return pDefault;
}

void ReleaseRuns(tBassEnhancerState* s) {
  for (tIirRun& run : s->aRun) IirRunRelease(&run);
}

// x(n) += d(n - delay) over the block, the samples before the block from pLine, which then
// keeps the block's last `delay` samples of d.
void AddDelayed(const float* d, float* pLine, int delay, float* x) {
  VecAddInPlace(pLine, x, delay);
  VecAddInPlace(d, x + delay, N - delay);
  VecCopy(d + N - delay, pLine, delay);
}

}  // namespace

void BassSaturate(float* pSamples, int n) {
  if (EngineUsesAvx()) {
    avx::BassSaturate(pSamples, n);
  } else {
    sse2::BassSaturate(pSamples, n);
  }
}

void BassEnhancerUpdate(tBassEnhancerState* s) {
  const float level = s->fLevel.load(std::memory_order_relaxed);
  if (level != s->fAppliedLevel) ApplyLevel(s, level);
  if (s->iCutoffHz == s->iAppliedCutoffHz && s->pActiveSet != nullptr) return;
  s->iAppliedCutoffHz = s->iCutoffHz;
  s->pActiveSet = RowFor(s->iCutoffHz);
  BassEnhancerClearHistory(s);
  s->bAppliedHighPass = s->bHighPass;
}

void BassEnhancerClearHistory(tBassEnhancerState* s) {
  std::memset(s->afIirDelay, 0, sizeof s->afIirDelay);
  for (tIirRun& run : s->aRun) IirRunClear(&run);
  std::memset(s->afDryDelayLeft, 0, sizeof s->afDryDelayLeft);
  std::memset(s->afDryDelayRight, 0, sizeof s->afDryDelayRight);
  std::memset(s->afBoostDelayLeft, 0, sizeof s->afBoostDelayLeft);
  std::memset(s->afBoostDelayRight, 0, sizeof s->afBoostDelayRight);
}

bool BassEnhancerInit(tBassEnhancerState* s) {
  BackendInitCpuLevel();
  s->dwMagic = 0;
  if (s->pOutLeft == nullptr || s->pOutRight == nullptr) return false;
  s->pActiveSet = nullptr;
  s->iAppliedCutoffHz = kUnchosenCutoffHz;
  BassEnhancerUpdate(s);

  const tBassCutoffRow& row = *s->pActiveSet;
  float* const ears[2] = {s->pOutLeft, s->pOutRight};
  float* const lows[2] = {s->afLowLeft, s->afLowRight};
  for (int ear = 0; ear < 2; ++ear) {
    float* x = ears[ear];
    float* low = lows[ear];
    float* work = s->afWork;
    const struct {
      int iRun;
      const float* pTaps;
      int iOrder;
      const float* pSrc;
      float* pDst;
    } runs[] = {
        {kBassRunA, row.afA, 3, x, low},           {kBassRunB, row.afB, 1, low, work},
        {kBassRunHighPass, row.afB, 1, x, work},   {kBassRunBoostB, row.afB, 1, low, work},
        {kBassRunC, row.afC, 3, work, x},          {kBassRunD, BASS_HARMONIC_LOWPASS_TAPS, 3, work, low},
    };
    for (const auto& spec : runs) {
      const int i = spec.iRun + ear;
      if (!IirRunSetUp(&s->aRun[i], spec.pSrc, spec.pDst, spec.pTaps, spec.iOrder, s->afIirDelay + kDelayOffset[i], N)) {
        ReleaseRuns(s);
        return false;
      }
    }
  }
  s->dwMagic = kBassEnhancerMagic;
  return true;
}

void BassEnhancerRelease(tBassEnhancerState* s) {
  ReleaseRuns(s);
  s->dwMagic = 0;
}

void BassEnhancerProcess(tBassEnhancerState* s) {
  if (s->dwMagic != kBassEnhancerMagic) {
    s->fLevel.store(0.0f, std::memory_order_relaxed);
    s->iCutoffHz = 100;
    s->bHighPass = 0;
    if (!BassEnhancerInit(s)) return;
  }
  // Only the level follows between Inits: a new row needs new filter states, made at Init.
  const float level = s->fLevel.load(std::memory_order_relaxed);
  if (level != s->fAppliedLevel) ApplyLevel(s, level);
  if (!(s->fAppliedLevel > 0.0f)) return;  // the filters keep their memories while bass is off

  const tBassCutoffRow& row = *s->pActiveSet;
  const int dryDelay = row.iN1 + kBassDryExtraDelay;
  const int boostDelay = row.iN2;
  const float gain = s->fGain;
  float* const ears[2] = {s->pOutLeft, s->pOutRight};
  float* const lows[2] = {s->afLowLeft, s->afLowRight};
  float* const dryLines[2] = {s->afDryDelayLeft, s->afDryDelayRight};
  float* const boostLines[2] = {s->afBoostDelayLeft, s->afBoostDelayRight};
  for (int ear = 0; ear < 2; ++ear) {
    float* x = ears[ear];
    float* h = lows[ear];
    // Harmonics: low band, saturated, then band-limited from the cut-off to 800 Hz.
    IirRunProcess(&s->aRun[kBassRunA + ear]);
    BassSaturate(h, N);
    IirRunProcess(&s->aRun[kBassRunB + ear]);
    IirRunProcess(&s->aRun[kBassRunD + ear]);
    VecMulC(h, gain, h, N);
    // s = h + the dry signal delayed to line up with the harmonics, in afLow.
    AddDelayed(x, dryLines[ear], dryDelay, h);
    // Boost of the band from the cut-off up, added to the sum delayed to line up with it.
    IirRunProcess(&s->aRun[kBassRunBoostB + ear]);
    IirRunProcess(&s->aRun[kBassRunC + ear]);
    VecMulC(x, gain, x, N);
    AddDelayed(h, boostLines[ear], boostDelay, x);
    if (s->bAppliedHighPass) {
      IirRunProcess(&s->aRun[kBassRunHighPass + ear]);
      VecCopy(s->afWork, x, N);
    }
  }
}

}  // namespace ENGINE_NS
