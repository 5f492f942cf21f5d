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

// All sections of all channels per sample, channels in pairs in two-lane registers, so that the
// recursions overlap instead of running one after another. An odd channel count leaves one lane
// idle: the single LFE channel uses half of each register, its four sections overlapping only. The
// coefficients are copied once: the output could alias them, which would make the compiler reload
// them for every sample.
template <int N, int C>
void RunSections(const tAc3Biquad* q, double (*const* ppState)[4], const double* const* ppIn, double* const* ppOut,
                 int n) {
  constexpr int P = (C + 1) / 2;
  double b[N], g2[N], h[N], f2[N], a[N];
  for (int s = 0; s < N; ++s) b[s] = q[s].b, g2[s] = 2.0 * q[s].g, h[s] = q[s].h, f2[s] = 2.0 * q[s].f, a[s] = q[s].a;
  tAc3Pair x1[N][P] = {}, x2[N][P] = {}, y1[N][P] = {}, y2[N][P] = {};
  for (int c = 0; c < C; ++c) {
    for (int s = 0; s < N; ++s) {
      const double* state = ppState[c][s];
      x1[s][c / 2][c % 2] = state[0], x2[s][c / 2][c % 2] = state[1];
      y1[s][c / 2][c % 2] = state[2], y2[s][c / 2][c % 2] = state[3];
    }
  }
  for (int i = 0; i < n; ++i) {
    tAc3Pair x[P];
    for (int p = 0; p < P; ++p) x[p] = tAc3Pair{ppIn[2 * p][i], 2 * p + 1 < C ? ppIn[2 * p + 1][i] : 0.0};
    for (int s = 0; s < N; ++s) {
      for (int p = 0; p < P; ++p) {
        const tAc3Pair y = b[s] * x[p] + g2[s] * x1[s][p] + h[s] * x2[s][p] - f2[s] * y1[s][p] - a[s] * y2[s][p];
        x2[s][p] = x1[s][p];
        x1[s][p] = x[p];
        y2[s][p] = y1[s][p];
        y1[s][p] = y;
        x[p] = y;
      }
    }
    for (int c = 0; c < C; ++c) ppOut[c][i] = x[c / 2][c % 2];
  }
  for (int c = 0; c < C; ++c) {
    for (int s = 0; s < N; ++s) {
      double* state = ppState[c][s];
      state[0] = x1[s][c / 2][c % 2], state[1] = x2[s][c / 2][c % 2];
      state[2] = y1[s][c / 2][c % 2], state[3] = y2[s][c / 2][c % 2];
    }
  }
}

}  // namespace

void RunAc3Biquads(const tAc3Biquad* pSections, int nSections, double (*const* ppState)[4],
                   const double* const* ppIn, double* const* ppOut, int nChannels, int n) {
  if (nSections == 2 && nChannels == 5) {
    RunSections<2, 5>(pSections, ppState, ppIn, ppOut, n);  // the transient high-pass of 3/2
  } else if (nSections == 2 && nChannels == 2) {
    RunSections<2, 2>(pSections, ppState, ppIn, ppOut, n);  // and of 2/0
  } else if (nSections == 4 && nChannels == 1) {
    RunSections<4, 1>(pSections, ppState, ppIn, ppOut, n);  // the LFE low-pass, one lane idle
  } else {
    for (int c = 0; c < nChannels; ++c) {
      for (int s = 0; s < nSections; ++s) {
        double (*state)[4] = ppState[c] + s;
        const double* in = s == 0 ? ppIn[c] : ppOut[c];
        RunSections<1, 1>(pSections + s, &state, &in, ppOut + c, n);
      }
    }
  }
}

void ConditionAc3Inputs(const double* const* ppIn, const int* pStrides, double* const* ppDcState,
                        double* const* ppOut, int nChannels) {
  const double* in[kAc3MaxChannels];
  long stride[kAc3MaxChannels];
  double* out[kAc3MaxChannels];
  double s[kAc3MaxChannels];
  for (int c = 0; c < nChannels; ++c) in[c] = ppIn[c], stride[c] = pStrides[c], out[c] = ppOut[c], s[c] = *ppDcState[c];
  for (int i = 0; i < kAc3BlockSamples; ++i) {
    for (int c = 0; c < nChannels; ++c) {
      double x = in[c][i * stride[c]];
      if (!std::isfinite(x)) x = 0.0;
      x = std::clamp(x, -kInputLimit, kInputLimit);
      const double y = kInputGain * x - s[c];
      s[c] += kDcCoefficient * y;
      out[c][i] = y;
    }
  }
  for (int c = 0; c < nChannels; ++c) *ppDcState[c] = s[c];
}

void Ac3BlockEnergies(const double* const* ppBlocks, int nChannels, double* pEnergy) {
  const double* block[kAc3MaxChannels] = {};
  double sum[kAc3MaxChannels] = {};
  for (int c = 0; c < nChannels; ++c) block[c] = ppBlocks[c];
  for (int i = 0; i < kAc3BlockSamples; ++i) {
    for (int c = 0; c < nChannels; ++c) sum[c] += block[c][i] * block[c][i];
  }
  for (int c = 0; c < nChannels; ++c) pEnergy[c] = sum[c] / kAc3BlockSamples;
}

namespace {

// The flags of one block from its high-passed samples.
tAc3TransientFlags DecideTransient(tAc3TransientState* pState, const double* pScratch, double fEnergy) {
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

}  // namespace

void DetectAc3Transients(tAc3TransientState* const* ppState, const double* const* ppBlock, const double* pEnergy,
                         double (*pScratch)[kAc3BlockSamples], tAc3TransientFlags* pFlags, int nChannels) {
  double (*filterState[kAc3MaxFullChannels])[4] = {};
  double* filtered[kAc3MaxFullChannels] = {};
  for (int c = 0; c < nChannels; ++c) filterState[c] = ppState[c]->aafFilter, filtered[c] = pScratch[c];
  RunAc3Biquads(AC3_TRANSIENT_HIGHPASS, 2, filterState, ppBlock, filtered, nChannels, kAc3BlockSamples);
  for (int c = 0; c < nChannels; ++c) pFlags[c] = DecideTransient(ppState[c], pScratch[c], pEnergy[c]);
}

}  // namespace sysfx
