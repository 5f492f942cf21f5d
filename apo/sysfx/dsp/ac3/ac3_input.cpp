#include "apo/sysfx/dsp/ac3/ac3_input.h"

#include <algorithm>
#include <cmath>

namespace sysfx {

const tAc3Biquad AC3_TRANSIENT_HIGHPASS[2] = {
    {-0.39459505, 0.1865639, 0.3501609, -0.34838775, 0.3501609},
    {-0.5060425, 0.5611688, 0.4616118, -0.44815245, 0.4616118},
};

const tAc3Biquad AC3_LFE_LOWPASS[4] = {
    {-0.994436, 0.988917, 0.063059, -0.063037, 0.063059},
    {-0.9974555, 0.995118, 0.222851, -0.222748, 0.222851},
    {-0.9957155, 0.99155, 0.008162, -0.008103, 0.008162},
    {-0.999094, 0.998448, 0.134852, -0.1347225, 0.134852},
};

namespace {

constexpr double kInputGain = 0.49975;
constexpr double kDcCoefficient = 0.0001;
constexpr double kInputLimit = 16.0;
constexpr double kPeakLimit = 0.99999999;
constexpr double kSilencePeak = 0.0015259;
constexpr double kStrongThreshold[3] = {0.4, 0.25, 0.15};
constexpr double kSwitchThreshold[3] = {0.1, 0.075, 0.05};

// Some segment's peak below threshold x the next one's, at any level.
bool HasRise(const double (*pLevels)[5], const int* pCounts, const double* pThreshold) {
  for (int level = 0; level < 3; ++level) {
    for (int i = 0; i + 1 < pCounts[level]; ++i) {
      if (pLevels[level][i] < pThreshold[level] * pLevels[level][i + 1]) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// All sections per sample, so the sections' recursions overlap instead of running one after
// another over the block.
// The coefficients are copied once: the output could alias them, which would make the compiler
// reload them for every sample.
template <int N>
void RunSections(const tAc3Biquad* q, double (*state)[4], const double* pIn, double* pOut, int n) {
  double x1[N], x2[N], y1[N], y2[N], b[N], g2[N], h[N], f2[N], a[N];
  for (int s = 0; s < N; ++s) {
    x1[s] = state[s][0], x2[s] = state[s][1], y1[s] = state[s][2], y2[s] = state[s][3];
    b[s] = q[s].b, g2[s] = 2.0 * q[s].g, h[s] = q[s].h, f2[s] = 2.0 * q[s].f, a[s] = q[s].a;
  }
  for (int i = 0; i < n; ++i) {
    double x = pIn[i];
    for (int s = 0; s < N; ++s) {
      const double y = b[s] * x + g2[s] * x1[s] + h[s] * x2[s] - f2[s] * y1[s] - a[s] * y2[s];
      x2[s] = x1[s];
      x1[s] = x;
      y2[s] = y1[s];
      y1[s] = y;
      x = y;
    }
    pOut[i] = x;
  }
  for (int s = 0; s < N; ++s) state[s][0] = x1[s], state[s][1] = x2[s], state[s][2] = y1[s], state[s][3] = y2[s];
}

}  // namespace

void RunAc3Biquads(const tAc3Biquad* pSections, int nSections, double (*pState)[4], const double* pIn,
                   double* pOut, int n) {
  if (nSections == 2) {
    RunSections<2>(pSections, pState, pIn, pOut, n);
  } else if (nSections == 4) {
    RunSections<4>(pSections, pState, pIn, pOut, n);
  } else {
    for (int s = 0; s < nSections; ++s) RunSections<1>(pSections + s, pState + s, s == 0 ? pIn : pOut, pOut, n);
  }
}

void ConditionAc3Input(const double* pIn, int stride, double* pDcState, double* pOut) {
  double s = *pDcState;
  for (int i = 0; i < kAc3BlockSamples; ++i) {
    double x = pIn[static_cast<long>(i) * stride];
    if (!std::isfinite(x)) x = 0.0;
    x = std::clamp(x, -kInputLimit, kInputLimit);
    double y = kInputGain * x - s;
    s += kDcCoefficient * y;
    pOut[i] = y;
  }
  *pDcState = s;
}

double Ac3BlockEnergy(const double* pBlock) {
  double sum = 0.0;
  for (int i = 0; i < kAc3BlockSamples; ++i) sum += pBlock[i] * pBlock[i];
  return sum / kAc3BlockSamples;
}

tAc3TransientFlags DetectAc3Transient(tAc3TransientState* pState, const double* pBlock, double fEnergy,
                                      double* pScratch) {
  RunAc3Biquads(AC3_TRANSIENT_HIGHPASS, 2, pState->aafFilter, pBlock, pScratch, kAc3BlockSamples);
  double seg[4];
  for (int k = 0; k < 4; ++k) {
    double peak = 0.0;
    for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(pScratch[64 * k + i]));
    seg[k] = std::min(peak, kPeakLimit);
  }
  // Level 1: one segment of 256, level 2: two of 128, level 3: four of 64, each after the
  // previous block's last segment at that level.
  double levels[3][5] = {
      {pState->afLastPeak[0], std::max(std::max(seg[0], seg[1]), std::max(seg[2], seg[3]))},
      {pState->afLastPeak[1], std::max(seg[0], seg[1]), std::max(seg[2], seg[3])},
      {pState->afLastPeak[2], seg[0], seg[1], seg[2], seg[3]},
  };
  const int counts[3] = {2, 3, 5};
  bool silent = levels[0][1] < kSilencePeak;
  tAc3TransientFlags flags;
  flags.bStrong = !silent && fEnergy >= pState->fPrevEnergy && HasRise(levels, counts, kStrongThreshold);
  flags.bBlockSwitch =
      !silent && !(pState->fPrevEnergy > fEnergy / 2) && HasRise(levels, counts, kSwitchThreshold);
  pState->afLastPeak[0] = levels[0][1];
  pState->afLastPeak[1] = levels[1][2];
  pState->afLastPeak[2] = levels[2][4];
  return flags;
}

}  // namespace sysfx
