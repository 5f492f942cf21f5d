// One slice of the up-mixer: direction measurement, steering, mixing and synthesis.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/upmix.h"
#include "engine/upmix_filter_bank.h"
#include "engine/upmix_tables.h"

namespace ENGINE_NS {

namespace {

constexpr double kRootTwo = 1.414213562;
constexpr double kWideSumScale = 45.254834;  // the sum and difference sums are read at 32 sqrt(2)
constexpr double kHalfRootTwo = 0.7071;      // the music and four-output centre folds
constexpr double kBackShare = 0.707106781;
constexpr double kDominance = 32.0;

// SSE2 pairs of doubles below: each lane has a double's arithmetic, so results equal the scalar
// ones bit for bit. Select takes ifSet in the lanes where the mask is set, else ifClear.
__m128d Select(__m128d mask, __m128d ifSet, __m128d ifClear) {
  return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

// Sound behind the listener is pushed further back and out to the sides, fully above a
// difference energy of 35355 and fading in below it.
void CorrectRear(double* pBalance, double* pFocus, double dDifference) {
  double b = *pBalance, f = *pFocus;
  if (f < 0.0) {
    if (dDifference > 35355.0) {
      f = f * (2.0 * f * f + 0.6111);
      b = b * (7.0 * b * b + 0.25);
    } else {
      const double v = 8e-10 * dDifference * dDifference;
      f = f * ((2.0 * f * f - 0.3889) * v + 1.0);
      b = b * ((7.0 * b * b - 0.75) * v + 1.0);
    }
  }
  if (b > 1.0) b = 1.0;
  if (b < -1.0) b = -1.0;
  if (f < -1.0) f = -1.0;
  *pBalance = b;
  *pFocus = f;
}

// The four energies (eUpmixEnergy) as two pairs: (left, right) and (sum, difference).
struct tEnergies {
  __m128d leftRight;
  __m128d sumDifference;
};

tEnergies LoadEnergies(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }

// p := keep p + add x, for the four energies.
void SmoothEnergies(double* p, double keep, double add, tEnergies x) {
  const __m128d k = _mm_set1_pd(keep), a = _mm_set1_pd(add);
  const tEnergies old = LoadEnergies(p);
  _mm_storeu_pd(p, _mm_add_pd(_mm_mul_pd(k, old.leftRight), _mm_mul_pd(a, x.leftRight)));
  _mm_storeu_pd(p + 2, _mm_add_pd(_mm_mul_pd(k, old.sumDifference), _mm_mul_pd(a, x.sumDifference)));
}

// Sums of abs(l), abs(r), abs(l + r) and abs(l - r) over the values [from, to) of two channels.
tEnergies SumEnergies(const double* left, const double* right, int from, int to) {
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d plusMinus = _mm_set_pd(-1.0, 1.0);
  tEnergies sums = {_mm_setzero_pd(), _mm_setzero_pd()};
  for (int n = from; n < to; ++n) {
    const __m128d l = _mm_load1_pd(left + n), r = _mm_load1_pd(right + n);
    sums.leftRight = _mm_add_pd(sums.leftRight, _mm_and_pd(magnitude, _mm_unpacklo_pd(l, r)));
    sums.sumDifference = _mm_add_pd(sums.sumDifference, _mm_and_pd(magnitude, _mm_add_pd(l, _mm_mul_pd(r, plusMinus))));
  }
  return sums;
}

// Balance from the left and right energies and focus from the sum and difference energies, each
// +1 when all is in the first, -1 when all is in the second (the 4 keeps silence at 0); then the
// rear correction.
void FindDirection(const double* pEnergies, double* pBalance, double* pFocus) {
  const tEnergies e = LoadEnergies(pEnergies);
  const __m128d first = _mm_unpacklo_pd(e.leftRight, e.sumDifference);
  const __m128d second = _mm_unpackhi_pd(e.leftRight, e.sumDifference);
  const __m128d four = _mm_set1_pd(4.0), one = _mm_set1_pd(1.0);
  const __m128d firstLouder = _mm_cmpge_pd(first, second);
  const __m128d a = _mm_add_pd(first, four), b = _mm_add_pd(second, four);
  const __m128d ratio = _mm_div_pd(Select(firstLouder, b, a), Select(firstLouder, a, b));
  const __m128d direction = Select(firstLouder, _mm_sub_pd(one, ratio), _mm_sub_pd(ratio, one));
  _mm_storel_pd(pBalance, direction);
  _mm_storeh_pd(pFocus, direction);
  CorrectRear(pBalance, pFocus, pEnergies[kEnergyDifference]);
}

// The three groups with the largest first-stage energy of one channel; earlier groups win ties.
struct tTopThree {
  double adEnergy[3];
  int aiGroup[3];
};

// Both channels' top three in one pass, left in lane 0 and right in lane 1: a group enters at
// the first place whose energy it exceeds, and the places below move down.
void FindTopThree(const tUpmixState* s, tTopThree* pLeft, tTopThree* pRight) {
  __m128d energy[3], group[3];
  for (int k = 0; k < 3; ++k) {
    energy[k] = _mm_set1_pd(-1.0);
    group[k] = _mm_setzero_pd();
  }
  for (int g = 0; g < kUpmixGroups; ++g) {
    const __m128d e = _mm_loadu_pd(s->aGroup[g].adFirst + kEnergyLeft);  // left, right
    const __m128d index = _mm_set1_pd(g);
    __m128d above[3];
    for (int k = 0; k < 3; ++k) above[k] = _mm_cmpgt_pd(e, energy[k]);
    for (int k = 2; k >= 0; --k) {
      energy[k] = Select(above[k], e, energy[k]);
      group[k] = Select(above[k], index, group[k]);
      if (k > 0) {
        energy[k] = Select(above[k - 1], energy[k - 1], energy[k]);
        group[k] = Select(above[k - 1], group[k - 1], group[k]);
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    _mm_storel_pd(&pLeft->adEnergy[k], energy[k]);
    _mm_storeh_pd(&pRight->adEnergy[k], energy[k]);
    pLeft->aiGroup[k] = _mm_cvtsd_si32(group[k]);
    pRight->aiGroup[k] = _mm_cvtsd_si32(_mm_unpackhi_pd(group[k], group[k]));
  }
}

void MeasureBroadband(tUpmixState* s) {
  const double* left = UpmixNewestInput(&s->aInput[kUpmixInputLeft], s->iHistorySlot);
  const double* right = UpmixNewestInput(&s->aInput[kUpmixInputRight], s->iHistorySlot);
  const tEnergies sums = SumEnergies(left, right, 0, kUpmixSlice);
  _mm_storeu_pd(s->adWideSum, _mm_div_pd(sums.leftRight, _mm_set1_pd(kUpmixSlice)));
  _mm_storeu_pd(s->adWideSum + 2, _mm_div_pd(sums.sumDifference, _mm_set1_pd(kWideSumScale)));
  SmoothEnergies(s->adWide, s->dWideKeep, s->dWideNew, LoadEnergies(s->adWideSum));
  FindDirection(s->adWide, &s->dWideBalance, &s->dWideFocus);
}

void MeasureGroups(tUpmixState* s) {
  const double* left = s->aInput[kUpmixInputLeft].adBand;
  const double* right = s->aInput[kUpmixInputRight].adBand;
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    tUpmixGroup& group = s->aGroup[g];
    const int size = s->aiGroupSize[g];
    tEnergies sums = SumEnergies(left, right, band, band + size);
    band += size;
    const __m128d count = _mm_set1_pd(size);
    sums.leftRight = _mm_div_pd(sums.leftRight, count);
    sums.sumDifference = _mm_div_pd(_mm_div_pd(sums.sumDifference, _mm_set1_pd(kRootTwo)), count);
    SmoothEnergies(group.adFirst, s->dGroupFirstKeep, s->dGroupFirstNew, sums);
    SmoothEnergies(group.adSecond, s->adGroupKeep[g], s->adGroupNew[g], LoadEnergies(group.adFirst));
    FindDirection(group.adSecond, &group.dBalance, &group.dFocus);
  }
}

void CopyDirection(tUpmixGroup* pTo, const tUpmixGroup& from) {
  pTo->dBalance = from.dBalance;
  pTo->dFocus = from.dFocus;
}

// Content concentrated in a few groups: its flags, the lowest group, and the lock that makes the
// lowest groups follow the broadband direction.
void TrackDominance(tUpmixState* s) {
  tTopThree left, right;
  FindTopThree(s, &left, &right);
  const double l1 = left.adEnergy[0], l3 = left.adEnergy[2];
  const double r1 = right.adEnergy[0], r3 = right.adEnergy[2];
  const bool leftConcentrated = l1 > kDominance * l3;
  const bool rightConcentrated = r1 > kDominance * r3;
  const int32_t leftFlag = leftConcentrated && !(r1 > kDominance * l1) ? 1 : 0;
  const int32_t rightFlag = rightConcentrated && !(l1 > kDominance * r1) ? 1 : 0;
  const int i = s->iDominantIndex;
  s->nDominantLeft += leftFlag - s->aiDominantLeft[i];
  s->nDominantRight += rightFlag - s->aiDominantRight[i];
  s->aiDominantLeft[i] = leftFlag;
  s->aiDominantRight[i] = rightFlag;

  const bool lowestOwnsLeft = left.aiGroup[0] == 0 && leftConcentrated;
  const bool lowestOwnsRight = right.aiGroup[0] == 0 && rightConcentrated;
  if (!lowestOwnsLeft && !lowestOwnsRight && s->iSampleRate <= 96000) {
    tUpmixGroup& lowest = s->aGroup[0];
    const tUpmixGroup& next = s->aGroup[1];
    CopyDirection(&lowest, next);
    std::memcpy(lowest.adBalanceSmooth, next.adBalanceSmooth, sizeof lowest.adBalanceSmooth);
    std::memcpy(lowest.adFocusSmooth, next.adFocusSmooth, sizeof lowest.adFocusSmooth);
  }

  if (s->nDominantLeft == kUpmixRing && s->nDominantRight == kUpmixRing) {
    LoadUpmixGroupSmoothing(s, true);
    const bool lowLeft = left.aiGroup[0] < 3 && left.aiGroup[1] < 3;
    const bool lowRight = right.aiGroup[0] < 3 && right.aiGroup[1] < 3;
    if (lowLeft || lowRight) {
      tUpmixGroup& first = s->aGroup[left.aiGroup[0]];
      first.dBalance = s->dWideBalance;
      first.dFocus = s->dWideFocus;
      CopyDirection(&s->aGroup[left.aiGroup[1]], first);
      s->bLocked = 1;
    }
  } else {
    LoadUpmixGroupSmoothing(s, false);
    s->bLocked = 0;
    if (left.aiGroup[0] == right.aiGroup[0] && left.aiGroup[0] < 3 && left.aiGroup[1] == right.aiGroup[1] &&
        left.aiGroup[1] < 3) {
      CopyDirection(&s->aGroup[left.aiGroup[1]], s->aGroup[left.aiGroup[0]]);
    }
  }
  s->iDominantIndex = (i + 1) % kUpmixRing;
}

// The four smoothers of each measure follow the group's direction at their speeds; the one chosen
// by how clear the direction is gives the steering, and all four take its value. Only the chosen
// one's step is worked out, since the others' are overwritten.
void SteerGroups(tUpmixState* s, double* pX, double* pY) {
  for (int g = 0; g < kUpmixGroups; ++g) {
    tUpmixGroup& group = s->aGroup[g];
    const double b = std::fabs(group.dBalance), f = std::fabs(group.dFocus);
    auto reaches = [&](int iSmoother) {
      return b >= s->adThreshold[iSmoother][g] || f >= s->adThreshold[iSmoother][g];
    };
    int chosen = 3;
    if (s->bLocked != 0 || reaches(0)) {
      chosen = 0;
    } else if (reaches(1)) {
      chosen = 1;
    } else if (reaches(2)) {
      chosen = 2;
    }
    const double* speed = s->adSpeed[chosen];
    const double x = speed[0] * group.dBalance + speed[1] * group.adBalanceSmooth[chosen];
    double y = speed[0] * group.dFocus + speed[1] * group.adFocusSmooth[chosen];
    if (s->iChannels == 3 && y < 0.0) y = 0.0;
    for (int i = 0; i < 4; ++i) {
      group.adBalanceSmooth[i] = x;
      group.adFocusSmooth[i] = y;
    }
    pX[g] = x;
    pY[g] = y;
  }
}

// Bilinear interpolation in the grid, between the centre row and column and the outer ones on
// the side of the direction.
void InterpolateMatrix(const double grid[9][12], double x, double y, double* m) {
  const int outerColumn = x >= 0.0 ? 0 : 2, outerRow = y >= 0.0 ? 0 : 2;
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double* centre = grid[4];
  const double* side = grid[3 + outerColumn];
  const double* end = grid[3 * outerRow + 1];
  const double* corner = grid[3 * outerRow + outerColumn];
  const __m128d wx = _mm_set1_pd(ax), wy = _mm_set1_pd(ay);
  const __m128d restX = _mm_set1_pd(1.0 - ax), restY = _mm_set1_pd(1.0 - ay);
  auto along = [&](const double* pInner, const double* pOuter) {
    return _mm_add_pd(_mm_mul_pd(restX, _mm_loadu_pd(pInner)), _mm_mul_pd(wx, _mm_loadu_pd(pOuter)));
  };
  // (1 - ay) ((1 - ax) centre + ax side) + ay ((1 - ax) end + ax corner), two columns at a time.
  for (int c = 0; c < 12; c += 2) {
    const __m128d inner = along(centre + c, side + c), outer = along(end + c, corner + c);
    _mm_storeu_pd(m + c, _mm_add_pd(_mm_mul_pd(restY, inner), _mm_mul_pd(wy, outer)));
  }
}

void MixBands(tUpmixState* s, const double* pX) {
  const bool music = s->iMode != 0, backPair = s->iChannels == 7;
  tUpmixSynthesis* out = s->aOutput;
  const double* left = s->aInput[kUpmixInputLeft].adBand;
  const double* right = s->aInput[kUpmixInputRight].adBand;
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    const double* m = s->adMatrix[g];
    // With 7 outputs the back pair leans towards the side the group's sound comes from.
    const double x = pX[g];
    const bool leansLeft = x >= 0.0;
    const double lean = backPair ? std::sqrt(std::fabs(x)) : 0.0;
    const double rest = backPair ? std::sqrt(std::fmax(0.0, 1.0 - std::fabs(x))) : 0.0;
    for (int b = band; b < band + s->aiGroupSize[g]; ++b) {
      const double l = left[b], r = right[b];
      out[kUpmixLeft].adBand[b] = music ? l : m[0] * l + m[1] * r;
      out[kUpmixRight].adBand[b] = music ? r : m[4] * l + m[5] * r;
      out[kUpmixCentre].adBand[b] = m[2] * l + m[3] * r;
      out[kUpmixSurroundLeft].adBand[b] = m[6] * l + m[7] * r;
      out[kUpmixSurroundRight].adBand[b] = m[10] * l + m[11] * r;
      const double back = m[8] * l + m[9] * r;
      if (backPair) {
        double backLeft = kBackShare * back, backRight = kBackShare * back;
        if (leansLeft) {
          backLeft += lean * backRight;
          backRight *= rest;
        } else {
          backRight += lean * backLeft;
          backLeft *= rest;
        }
        out[kUpmixBackLeft].adBand[b] = backLeft;
        out[kUpmixBackRight].adBand[b] = backRight;
      } else {
        out[kUpmixBackLeft].adBand[b] = back;
      }
    }
    band += s->aiGroupSize[g];
  }
}

bool UsesOutput(int iChannels, int iOutput) {
  switch (iOutput) {
    case kUpmixSurroundLeft:
    case kUpmixSurroundRight:
      return iChannels != 3;
    case kUpmixBackLeft:
      return iChannels == 6 || iChannels == 7;
    case kUpmixBackRight:
      return iChannels == 7;
    default:
      return true;
  }
}

// Synthesis of every output in use, the music and four-output folds, and the float samples.
void WriteOutputs(tUpmixState* s, const tUpmixOutputs* pOutputs, int iOffset) {
  double samples[kUpmixOutputCount][kUpmixSlice];
  tUpmixSynthesis* used[kUpmixOutputCount];
  double* usedSamples[kUpmixOutputCount];
  int nUsed = 0;
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    if (!UsesOutput(s->iChannels, o)) continue;
    used[nUsed] = &s->aOutput[o];
    usedSamples[nUsed++] = samples[o];
  }
  UpmixSynthesise(used, usedSamples, nUsed, s->iHistorySlot);
  double* left = samples[kUpmixLeft];
  double* right = samples[kUpmixRight];
  const double* centre = samples[kUpmixCentre];
  const bool surrounds = UsesOutput(s->iChannels, kUpmixSurroundLeft);
  if (s->iMode != 0 && s->iChannels != 4) {
    const double centreShare = kHalfRootTwo * s->fCentreGain;
    for (int n = 0; n < kUpmixSlice; ++n) {
      left[n] -= centreShare * centre[n];
      right[n] -= centreShare * centre[n];
      if (surrounds) {
        samples[kUpmixSurroundLeft][n] += kHalfRootTwo * s->fLeftGain * left[n];
        samples[kUpmixSurroundRight][n] += kHalfRootTwo * s->fRightGain * right[n];
      }
    }
  } else if (s->iMode == 0 && s->iChannels == 4) {
    for (int n = 0; n < kUpmixSlice; ++n) {
      left[n] += kHalfRootTwo * centre[n];
      right[n] += kHalfRootTwo * centre[n];
    }
  }
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    if (!UsesOutput(s->iChannels, o)) continue;
    const double gain = o == kUpmixCentre ? s->fCentreOutGain : 1.0;
    float* out = pOutputs->apOut[o] + iOffset;
    const __m128d g = _mm_set1_pd(gain);
    for (int n = 0; n < kUpmixSlice; n += 4) {
      const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(samples[o] + n), g));
      const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(samples[o] + n + 2), g));
      _mm_storeu_ps(out + n, _mm_movelh_ps(low, high));
    }
  }
}

void WriteSilence(const tUpmixOutputs* pOutputs, int iOffset) {
  for (float* out : pOutputs->apOut) {
    if (out != nullptr) std::memset(out + iOffset, 0, kUpmixSlice * sizeof(float));
  }
}

}  // namespace

int UpmixProcess(tUpmixState* s, const float* pStereo, const tUpmixOutputs* pOutputs, int iOffset) {
  return UpmixProcessPlanes(s, pStereo, kUpmixBlockFrames, kUpmixBlockFrames, pOutputs, iOffset);
}

int UpmixProcessPlanes(tUpmixState* s, const float* pStereo, int iPlaneStride, int iBlockFrames,
                       const tUpmixOutputs* pOutputs, int iOffset) {
  if (s == nullptr || pStereo == nullptr || pOutputs == nullptr || iBlockFrames < kUpmixSlice ||
      iPlaneStride < iBlockFrames || iOffset < 0 || iOffset > iBlockFrames - kUpmixSlice) {
    return -1;
  }
  // Group sizes are set by every set-up; without them there is nothing to steer with.
  if (s->aiGroupSize[0] == 0) {
    WriteSilence(pOutputs, iOffset);
    return 0;
  }
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    if (UsesOutput(s->iChannels, o) && pOutputs->apOut[o] == nullptr) return -1;
  }

  const int slot = s->iHistorySlot;
  UpmixAppendInput(&s->aInput[kUpmixInputLeft], slot, pStereo + iOffset);
  UpmixAppendInput(&s->aInput[kUpmixInputRight], slot, pStereo + iPlaneStride + iOffset);
  MeasureBroadband(s);
  UpmixAnalyse(&s->aInput[kUpmixInputLeft], &s->aInput[kUpmixInputRight], slot);
  MeasureGroups(s);
  TrackDominance(s);

  double x[kUpmixGroups], y[kUpmixGroups];
  SteerGroups(s, x, y);
  for (int g = 0; g < kUpmixGroups; ++g) InterpolateMatrix(s->adGrid, x[g], y[g], s->adMatrix[g]);
  MixBands(s, x);
  WriteOutputs(s, pOutputs, iOffset);

  s->iHistorySlot = UpmixNextSlot(slot);
  return 0;
}

}  // namespace ENGINE_NS
