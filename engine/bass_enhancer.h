// Bass enhancer: harmonics of the low band and a boost above the cut-off, on the two ear signals.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/downmix_limiter.h"
#include "engine/engine_backend.h"

namespace ENGINE_NS {

constexpr uint32_t kBassEnhancerMagic = 0x30003000;
constexpr int kBassCutoffRows = 5;
// The dry path waits N1 + kBassDryExtraDelay samples for the harmonics, the boost sum N2 for the boost.
constexpr int kBassDryExtraDelay = 26;

// The filters and delays of one cut-off. Taps b0..b3, a0 = 1, a1..a3 (b3 = a3 = 0 for a second
// order), except the first-order high-pass B: b0, b1, 1, a1.
struct tBassCutoffRow {
  int32_t iCutoffHz;
  int32_t iN1;
  int32_t iN2;
  float afA[8];  // low-pass at the cut-off, ahead of the saturation
  float afB[4];  // high-pass at the cut-off
  float afC[8];  // low-pass closing the boost band
};

// Built once and never written; each enhancer keeps a pointer to the row it chose.
extern const tBassCutoffRow BASS_CUTOFF_TABLE[kBassCutoffRows];
// Low-pass at 800 Hz behind the saturation, the same for every row.
extern const float BASS_HARMONIC_LOWPASS_TAPS[8];

// The twelve runs, left ear at the index, right ear at the index + 1.
enum : int {
  kBassRunA = 0,         // ear -> afLow
  kBassRunB = 2,         // afLow -> afWork
  kBassRunHighPass = 4,  // ear -> afWork, the optional output high-pass
  kBassRunBoostB = 6,    // afLow -> afWork
  kBassRunC = 8,         // afWork -> ear
  kBassRunD = 10,        // afWork -> afLow
  kBassRuns = 12,
};

struct tBassEnhancerState {
  uint32_t dwMagic;
  std::atomic<float> fLevel;  // the bass setting, written by the parameter path; 0..10 in use
  int32_t iCutoffHz;          // requested before Init; the engine sets 100
  int32_t bHighPass;          // requested before Init; the engine sets 0
  int32_t iAppliedCutoffHz;
  float fAppliedLevel;
  float fGain;                // 0..3
  int32_t bAppliedHighPass;
  const tBassCutoffRow* pActiveSet;  // this enhancer's row of BASS_CUTOFF_TABLE
  float afIirDelay[48];              // zero initial delay lines: 6 floats per third-order run, 2 per first-order
  float afDryDelayLeft[445];
  float afDryDelayRight[445];
  float afBoostDelayLeft[105];
  float afBoostDelayRight[105];
  float afWork[kEngineBlockFrames];
  float afLowLeft[kEngineBlockFrames];
  float afLowRight[kEngineBlockFrames];
  tIirRun aRun[kBassRuns];
  float* pOutLeft;  // the ear buffers, processed in place; set before Init
  float* pOutRight;
};

// Chooses the row for the requested cut-off and builds the filters from it. False when the ear
// pointers are not set or a filter state cannot be made; the stage then stays uninitialised.
// Cut-off and output high-pass requests take effect here only, together with the filters' taps.
bool BassEnhancerInit(tBassEnhancerState* pState);
// Applies a changed level, and when the cut-off request changed (or no row is chosen yet) the
// row: delay lines and delay buffers start from silence.
void BassEnhancerUpdate(tBassEnhancerState* pState);
// Back to silence: filter memories and delay lines; the row, the level and the filters stay.
// Allocates nothing.
void BassEnhancerClearHistory(tBassEnhancerState* pState);
// One block in place on the two ear buffers.
void BassEnhancerProcess(tBassEnhancerState* pState);
// Releases the filter states; the stage is uninitialised afterwards.
void BassEnhancerRelease(tBassEnhancerState* pState);

// h := 0.008 atan(20 h), in single precision: the soft saturation that makes the harmonics; on
// the widest of the two builds below the processor has.
void BassSaturate(float* pSamples, int n);
// Built for every processor and with AVX (engine_level.h); the same values bit for bit. The
// arc tangent alone, in place, is there for the tests.
namespace sse2 {
void BassSaturate(float* pSamples, int n);
void BassArcTangent(float* pValues, int n);
}  // namespace sse2
namespace avx {
void BassSaturate(float* pSamples, int n);
void BassArcTangent(float* pValues, int n);
}  // namespace avx

}  // namespace ENGINE_NS
