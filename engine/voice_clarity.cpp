/*
 * Adds a speech-band mix of the front channels to the centre, one block per VoiceClarityProcess
 * call. Process initialises lazily when dwMagic does not match. It builds Y from left and Z from
 * right, each with 0.707 of the centre, and passes both through the four filter runs. WeighSegment
 * then glides two weights towards a point of VOICE_WEIGHT_GRID and leaves the mix in Z, which is
 * added to the centre scaled by fGain. Energies, smoothers, weights and filter memories persist
 * between calls until VoiceClarityClearHistory zeroes them.
 */
#include "engine/voice_clarity.h"

#include <cmath>
#include <cstring>

namespace ENGINE_NS {

// Second-order Butterworth designs by the bilinear transform with pre-warping at 48000 Hz.
const float VOICE_LOWPASS_TAPS[6] = {0.0494899563f, 0.0989799127f, 0.0494899563f, 1.0f, -1.27963245f, 0.47759226f};
const float VOICE_HIGHPASS_TAPS[6] = {0.98165828f, -1.96331656f, 0.98165828f, 1.0f, -1.96298003f, 0.963652968f};

// At focus 0, balance -1 takes only Y at 0.5 and balance +1 only Z at 0.5; at focus 1 both share
// one weight, 0.707 at balance 0 and 0.354 at either end.
const tVoiceWeights VOICE_WEIGHT_GRID[2][3] = {
    {{0.5f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.5f}},
    {{0.354f, 0.354f}, {0.707f, 0.707f}, {0.354f, 0.354f}},
};

namespace {

constexpr int N = kEngineBlockFrames;
// Each segment reads 32 samples, so the block loop in VoiceClarityProcess needs kEngineBlockFrames
// to be a multiple of this.
constexpr int kSegment = 32;
constexpr float kCentreMix = 0.707f;
// With both energies zero the ratios become 1e-10 / 1e-10 = 1, so balance and focus come out 0
// instead of dividing by zero.
constexpr float kTiny = 1e-10f;

// The smoothers of afBalance and afFocus in their order, each with its complement.
struct tSmoother {
  float fCoefficient;
  float fComplement;
};
constexpr tSmoother kSmoothers[4] = {{0.25f, 0.75f}, {0.008f, 0.992f}, {0.002f, 0.998f}, {0.025f, 0.975f}};

float GainOf(float fLevel) {
  if (fLevel < 0.0f) return 0.0f;
  if (fLevel > 10.0f) return 2.0f;
  return fLevel * 0.2f;
}

// The clearer the measure, the faster the smoother that is followed.
int SmootherFor(float m) {
  if (m >= 0.95f) return 0;  // 0.25
  if (m >= 0.9f) return 3;   // 0.025
  if (m >= 0.65f) return 1;  // 0.008
  return 2;                  // 0.002
}

float Lerp(float p, float q, float t) { return p + (q - p) * t; }

// Bilinear in the grid: along the balance within the half it falls in, then along the focus.
tVoiceWeights TargetWeights(float x, float y) {
  // A negative balance interpolates between columns 0 and 1 with t = x + 1, otherwise between 1
  // and 2 with t = x; x = -0.5, y = 0 gives t = 0.5 and weights {0.5, 0.25}.
  const int column = x >= 0.0f ? 1 : 0;
  const float t = x >= 0.0f ? x : x + 1.0f;
  const tVoiceWeights* lo = VOICE_WEIGHT_GRID[0] + column;
  const tVoiceWeights* hi = VOICE_WEIGHT_GRID[1] + column;
  const float y0 = Lerp(lo[0].fY, lo[1].fY, t), z0 = Lerp(lo[0].fZ, lo[1].fZ, t);
  const float y1 = Lerp(hi[0].fY, hi[1].fY, t), z1 = Lerp(hi[0].fZ, hi[1].fZ, t);
  return {Lerp(y0, y1, y), Lerp(z0, z1, y)};
}

void ReleaseRuns(tVoiceClarityState* s) {
  for (tIirRun& run : s->aRun) IirRunRelease(&run);
}

// One segment: measure where the sound sits, smooth it, then glide the weights towards the
// grid's and mix Y and Z into Z.
void WeighSegment(tVoiceClarityState* s, const float* y, float* z, float a, float b) {
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int n = 0; n < kSegment; ++n) {
    sums[0] += std::fabs(y[n]);
    sums[1] += std::fabs(z[n]);
    sums[2] += std::fabs(y[n] + z[n]);
    sums[3] += std::fabs(y[n] - z[n]);
  }
  const bool active = sums[0] > 0.0f || sums[1] > 0.0f || sums[2] > 0.0f || sums[3] > 0.0f;
  const float k = active ? 0.2f : 0.05f;
  const float keep = active ? 0.8f : 0.95f;
  for (int i = 0; i < 4; ++i) s->afEnergy[i] = keep * s->afEnergy[i] + k * sums[i];
  const float sY = s->afEnergy[0], sZ = s->afEnergy[1], sS = s->afEnergy[2], sD = s->afEnergy[3];

  // Lies in (-1, 1) and is positive when Y's energy is larger: sY = 4 and sZ = 1 give 0.75.
  const float d = sY >= sZ ? 1.0f - (sZ + kTiny) / (sY + kTiny) : (sY + kTiny) / (sZ + kTiny) - 1.0f;
  // Rises towards 1 as |Y + Z| outweighs |Y - Z|, so 3 against 1 gives 0.667, and is 0 whenever
  // the difference is as large as the sum.
  const float f = sS >= sD ? 1.0f - (sD + kTiny) / (sS + kTiny) : 0.0f;
  for (int i = 0; i < 4; ++i) {
    s->afBalance[i] = kSmoothers[i].fComplement * s->afBalance[i] + kSmoothers[i].fCoefficient * d;
    s->afFocus[i] = kSmoothers[i].fComplement * s->afFocus[i] + kSmoothers[i].fCoefficient * f;
  }
  // All four smoothers are then set to the chosen one's value, so whichever is picked in the next
  // segment starts from the same point.
  const int chosen = SmootherFor(std::fmax(std::fabs(d), f));
  const float balance = s->afBalance[chosen], focus = s->afFocus[chosen];
  for (int i = 0; i < 4; ++i) {
    s->afBalance[i] = balance;
    s->afFocus[i] = focus;
  }

  const tVoiceWeights target = TargetWeights(balance, focus);
  // A per-sample one-pole glide with a = exp(-0.09375), about 0.91; after ClearHistory the weights
  // start at 0 and ramp in.
  float g0 = s->afWeight[0], g1 = s->afWeight[1];
  for (int n = 0; n < kSegment; ++n) {
    g0 = a * g0 + b * target.fY;
    g1 = a * g1 + b * target.fZ;
    z[n] = g0 * y[n] + g1 * z[n];
  }
  s->afWeight[0] = g0;
  s->afWeight[1] = g1;
}

}  // namespace

// dwMagic is cleared first so any failure leaves the stage uninitialised and the next Process
// tries again.
bool VoiceClarityInit(tVoiceClarityState* s) {
  BackendInitCpuLevel();
  s->dwMagic = 0;
  if (s->pLeft == nullptr || s->pRight == nullptr || s->pCentre == nullptr) return false;
  s->fAppliedLevel = s->fLevel.load(std::memory_order_relaxed);
  s->fGain = GainOf(s->fAppliedLevel);
  std::memset(s->afIirDelay, 0, sizeof s->afIirDelay);
  const struct {
    const float* pTaps;
    float* pSrc;
    float* pDst;
  } runs[kVoiceRuns] = {
      {VOICE_LOWPASS_TAPS, s->afVoiceLeft, s->afWork},
      {VOICE_HIGHPASS_TAPS, s->afWork, s->afVoiceLeft},
      {VOICE_LOWPASS_TAPS, s->afVoiceRight, s->afWork},
      {VOICE_HIGHPASS_TAPS, s->afWork, s->afVoiceRight},
  };
  for (int i = 0; i < kVoiceRuns; ++i) {
    if (!IirRunSetUp(&s->aRun[i], runs[i].pSrc, runs[i].pDst, runs[i].pTaps, 2, s->afIirDelay[i], N)) {
      ReleaseRuns(s);
      return false;
    }
  }
  VoiceClarityClearHistory(s);
  s->dwMagic = kVoiceClarityMagic;
  return true;
}

void VoiceClarityClearHistory(tVoiceClarityState* s) {
  std::memset(s->afBalance, 0, sizeof s->afBalance);
  std::memset(s->afFocus, 0, sizeof s->afFocus);
  std::memset(s->afEnergy, 0, sizeof s->afEnergy);
  std::memset(s->afIirDelay, 0, sizeof s->afIirDelay);
  for (tIirRun& run : s->aRun) IirRunClear(&run);
  std::memset(s->afVoiceLeft, 0, sizeof s->afVoiceLeft);
  std::memset(s->afVoiceRight, 0, sizeof s->afVoiceRight);
  std::memset(s->afWeight, 0, sizeof s->afWeight);
}

void VoiceClarityRelease(tVoiceClarityState* s) {
  ReleaseRuns(s);
  s->dwMagic = 0;
}

void VoiceClarityProcess(tVoiceClarityState* s) {
  if (s->dwMagic != kVoiceClarityMagic) {
    // A lazily initialised stage starts with its level forced to 0, so it adds nothing until the
    // parameter path writes a level.
    s->fLevel.store(0.0f, std::memory_order_relaxed);
    if (!VoiceClarityInit(s)) return;
  }
  const float level = s->fLevel.load(std::memory_order_relaxed);
  if (level != s->fAppliedLevel) {
    s->fAppliedLevel = level;
    s->fGain = GainOf(level);
  }
  if (!(s->fAppliedLevel > 0.0f)) return;  // histories stay frozen while it is off

  float* y = s->afVoiceLeft;
  float* z = s->afVoiceRight;
  VecCopy(s->pLeft, y, N);
  VecAddProductC(s->pCentre, kCentreMix, y, N);
  VecCopy(s->pRight, z, N);
  VecAddProductC(s->pCentre, kCentreMix, z, N);
  // Array order matters: both pairs go through afWork, so Y's high-pass must read it before Z's
  // low-pass overwrites it.
  for (tIirRun& run : s->aRun) IirRunProcess(&run);

  const float a = std::exp(-0.09375f);
  const float b = 1.0f - a;
  for (int offset = 0; offset < N; offset += kSegment) WeighSegment(s, y + offset, z + offset, a, b);
  VecAddProductC(z, s->fGain, s->pCentre, N);
}

}  // namespace ENGINE_NS
