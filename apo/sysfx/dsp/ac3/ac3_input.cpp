#include "apo/sysfx/dsp/ac3/ac3_input.h"

#include <emmintrin.h>

#include <algorithm>
#include <limits>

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

using tBits = long long __attribute__((vector_size(16)));

tAc3Pair Abs(tAc3Pair x) { return reinterpret_cast<tAc3Pair>(reinterpret_cast<tBits>(x) & 0x7FFFFFFFFFFFFFFFll); }

// Lane by lane, mask's lanes all ones or all zeros.
tAc3Pair Select(tBits mask, tAc3Pair a, tAc3Pair b) {
  return reinterpret_cast<tAc3Pair>((reinterpret_cast<tBits>(a) & mask) | (reinterpret_cast<tBits>(b) & ~mask));
}

// A cascade of up to N sections for the two lanes of a register. A lane with fewer sections has
// zero coefficients in the rest, which keep its values there at zero. A section's input history is
// the output history of the section before, so each is held once.
template <int N>
struct tPairCascade {
  tAc3Pair b[N], g2[N], h[N], f2[N], a[N];
  tAc3Pair x1, x2;        // the cascade's input one and two samples back
  tAc3Pair y1[N], y2[N];  // each section's output one and two samples back

  // Lane l runs nSections[l] sections of pSections[l] from ppState[l] (x1, x2, y1, y2 per section).
  void Load(const tAc3Biquad* const* pSections, const int* nSections, double (*const* ppState)[4]) {
    for (int s = 0; s < N; ++s) b[s] = g2[s] = h[s] = f2[s] = a[s] = y1[s] = y2[s] = tAc3Pair{};
    for (int l = 0; l < 2; ++l) {
      x1[l] = ppState[l][0][0], x2[l] = ppState[l][0][1];
      for (int s = 0; s < nSections[l]; ++s) {
        const tAc3Biquad& q = pSections[l][s];
        b[s][l] = q.b, g2[s][l] = 2.0 * q.g, h[s][l] = q.h, f2[s][l] = 2.0 * q.f, a[s][l] = q.a;
        y1[s][l] = ppState[l][s][2], y2[s][l] = ppState[l][s][3];
      }
    }
  }
  void Store(const int* nSections, double (*const* ppState)[4]) const {
    for (int l = 0; l < 2; ++l) {
      for (int s = 0; s < nSections[l]; ++s) {
        ppState[l][s][0] = s == 0 ? x1[l] : y1[s - 1][l];
        ppState[l][s][1] = s == 0 ? x2[l] : y2[s - 1][l];
        ppState[l][s][2] = y1[s][l], ppState[l][s][3] = y2[s][l];
      }
    }
  }
  // One sample x through every section; pOut[s] is section s's output.
  void Run(tAc3Pair x, tAc3Pair* pOut) {
    tAc3Pair in = x, in1 = x1, in2 = x2;
    for (int s = 0; s < N; ++s) {
      const tAc3Pair y = b[s] * in + g2[s] * in1 + h[s] * in2 - f2[s] * y1[s] - a[s] * y2[s];
      in1 = y1[s], in2 = y2[s];
      y2[s] = y1[s], y1[s] = y;
      in = pOut[s] = y;
    }
    x2 = x1, x1 = x;
  }
};

// The channels in pairs, the last one alone when their number is odd: its lane is doubled, and the
// second lane's results, the same as the first's, are stored over them again.
template <typename F>
void ForEachPair(int nChannels, F&& run) {
  for (int c = 0; c < nChannels; c += 2) run(c, c + 1 < nChannels ? c + 1 : c);
}

template <int N>
void RunCascadePair(const tAc3Biquad* pSections, double (*const* ppState)[4], const double* const* ppIn,
                    double* const* ppOut, int c0, int c1, int n) {
  const tAc3Biquad* sections[2] = {pSections, pSections};
  const int counts[2] = {N, N};
  double (*state[2])[4] = {ppState[c0], ppState[c1]};
  tPairCascade<N> cascade;
  cascade.Load(sections, counts, state);
  const double *in0 = ppIn[c0], *in1 = ppIn[c1];
  double *out0 = ppOut[c0], *out1 = ppOut[c1];
  for (int i = 0; i < n; ++i) {
    tAc3Pair y[N];
    cascade.Run(tAc3Pair{in0[i], in1[i]}, y);
    out0[i] = y[N - 1][0];
    out1[i] = y[N - 1][1];
  }
  cascade.Store(counts, state);
}

constexpr int kHighpassSections = 2;
constexpr int kLowpassSections = 4;

// One pair of the input stage, N sections enough for both lanes.
template <int N>
void RunInputPair(tAc3InputChannel& c0, tAc3InputChannel& c1) {
  tAc3InputChannel* lanes[2] = {&c0, &c1};
  const tAc3Biquad* sections[2];
  int counts[2];
  double (*state[2])[4];
  tBits lowpassOut;  // all ones in a lane whose block is the low-passed one
  for (int l = 0; l < 2; ++l) {
    const bool lfe = lanes[l]->bLfe;
    sections[l] = lfe ? AC3_LFE_LOWPASS : AC3_TRANSIENT_HIGHPASS;
    counts[l] = lfe ? kLowpassSections : kHighpassSections;
    state[l] = lanes[l]->pFilter;
    lowpassOut[l] = lfe ? -1 : 0;
  }
  tPairCascade<N> cascade;
  cascade.Load(sections, counts, state);
  const double *in0 = c0.pIn, *in1 = c1.pIn;
  const long stride0 = c0.nStride, stride1 = c1.nStride;
  double *out0 = c0.pOut, *out1 = c1.pOut;
  tAc3Pair dc = {*c0.pDcState, *c1.pDcState}, energy = {};
  __m128d peaks[4];
  const __m128d low = _mm_set1_pd(-kInputLimit), high = _mm_set1_pd(kInputLimit);
  const tAc3Pair infinity = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (int segment = 0, i = 0; segment < 4; ++segment) {
    __m128d peak = _mm_setzero_pd();
    for (const int end = i + 64; i < end; ++i) {
      tAc3Pair x = {in0[i * stride0], in1[i * stride1]};
      // Non-finite as 0, then the clamp (max and min differ from it only at a limit, giving the same).
      x = Select(Abs(x) < infinity, x, tAc3Pair{});
      x = _mm_min_pd(_mm_max_pd(x, low), high);
      const tAc3Pair y = kInputGain * x - dc;
      dc += kDcCoefficient * y;
      energy += y * y;
      tAc3Pair filtered[N];
      cascade.Run(y, filtered);
      peak = _mm_max_pd(peak, Abs(filtered[kHighpassSections - 1]));
      const tAc3Pair out = N == kHighpassSections ? y : Select(lowpassOut, filtered[N - 1], y);
      out0[i] = out[0];
      out1[i] = out[1];
    }
    peaks[segment] = peak;
  }
  cascade.Store(counts, state);
  for (int l = 0; l < 2; ++l) {
    *lanes[l]->pDcState = dc[l];
    lanes[l]->fEnergy = energy[l] / kAc3BlockSamples;
    for (int k = 0; k < 4; ++k) lanes[l]->afPeak[k] = peaks[k][l];
  }
}

}  // namespace

void RunAc3Biquads(const tAc3Biquad* pSections, int nSections, double (*const* ppState)[4],
                   const double* const* ppIn, double* const* ppOut, int nChannels, int n) {
  // Up to four sections at a time; more run as a cascade of such groups.
  for (int first = 0; first < nSections; first += 4) {
    double (*state[kAc3MaxChannels])[4];
    for (int c = 0; c < nChannels; ++c) state[c] = ppState[c] + first;
    const double* const* in = first == 0 ? ppIn : ppOut;
    const tAc3Biquad* sections = pSections + first;
    ForEachPair(nChannels, [&](int c0, int c1) {
      switch (std::min(nSections - first, 4)) {
        case 1: RunCascadePair<1>(sections, state, in, ppOut, c0, c1, n); break;
        case 2: RunCascadePair<2>(sections, state, in, ppOut, c0, c1, n); break;
        case 3: RunCascadePair<3>(sections, state, in, ppOut, c0, c1, n); break;
        default: RunCascadePair<4>(sections, state, in, ppOut, c0, c1, n); break;
      }
    });
  }
}

void RunAc3InputStage(tAc3InputChannel* pChannels, int nChannels) {
  ForEachPair(nChannels, [&](int c0, int c1) {
    if (pChannels[c0].bLfe || pChannels[c1].bLfe) {
      RunInputPair<kLowpassSections>(pChannels[c0], pChannels[c1]);
    } else {
      RunInputPair<kHighpassSections>(pChannels[c0], pChannels[c1]);
    }
  });
}

tAc3TransientFlags DetectAc3Transient(tAc3TransientState* pState, const tAc3InputChannel& block) {
  double seg[4];
  for (int k = 0; k < 4; ++k) seg[k] = std::min(block.afPeak[k], kPeakLimit);
  // Level 1: one segment of 256, level 2: two of 128, level 3: four of 64, each after the
  // previous block's last segment at that level.
  double levels[3][5] = {
      {pState->afLastPeak[0], std::max(std::max(seg[0], seg[1]), std::max(seg[2], seg[3]))},
      {pState->afLastPeak[1], std::max(seg[0], seg[1]), std::max(seg[2], seg[3])},
      {pState->afLastPeak[2], seg[0], seg[1], seg[2], seg[3]},
  };
  const int counts[3] = {2, 3, 5};
  const double energy = block.fEnergy;
  bool silent = levels[0][1] < kSilencePeak;
  tAc3TransientFlags flags;
  flags.bStrong = !silent && energy >= pState->fPrevEnergy && HasRise(levels, counts, kStrongThreshold);
  flags.bBlockSwitch =
      !silent && !(pState->fPrevEnergy > energy / 2) && HasRise(levels, counts, kSwitchThreshold);
  pState->afLastPeak[0] = levels[0][1];
  pState->afLastPeak[1] = levels[1][2];
  pState->afLastPeak[2] = levels[2][4];
  return flags;
}

}  // namespace sysfx
