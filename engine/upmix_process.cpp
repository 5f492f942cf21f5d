// One slice of the up-mixer: direction measurement, steering, mixing and synthesis.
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

// Balance of one energy against another: +1 all first, -1 all second; the 4 keeps silence at 0.
double Direction(double first, double second) {
  return first >= second ? 1.0 - (second + 4.0) / (first + 4.0) : (first + 4.0) / (second + 4.0) - 1.0;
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

// The three groups with the largest first-stage energy of one channel; earlier groups win ties.
struct tTopThree {
  double adEnergy[3] = {-1.0, -1.0, -1.0};
  int aiGroup[3] = {0, 0, 0};
};

tTopThree FindTopThree(const tUpmixState* s, int iEnergy) {
  tTopThree top;
  for (int g = 0; g < kUpmixGroups; ++g) {
    const double e = s->aGroup[g].adFirst[iEnergy];
    int place = 3;
    while (place > 0 && e > top.adEnergy[place - 1]) --place;
    if (place == 3) continue;
    for (int i = 2; i > place; --i) {
      top.adEnergy[i] = top.adEnergy[i - 1];
      top.aiGroup[i] = top.aiGroup[i - 1];
    }
    top.adEnergy[place] = e;
    top.aiGroup[place] = g;
  }
  return top;
}

void MeasureBroadband(tUpmixState* s) {
  const double* left = s->adHistoryLeft + kUpmixTaps - kUpmixSlice;
  const double* right = s->adHistoryRight + kUpmixTaps - kUpmixSlice;
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  for (int n = 0; n < kUpmixSlice; ++n) {
    sums[kEnergyLeft] += std::fabs(left[n]);
    sums[kEnergyRight] += std::fabs(right[n]);
    sums[kEnergySum] += std::fabs(left[n] + right[n]);
    sums[kEnergyDifference] += std::fabs(left[n] - right[n]);
  }
  s->adWideSum[kEnergyLeft] = sums[kEnergyLeft] / kUpmixSlice;
  s->adWideSum[kEnergyRight] = sums[kEnergyRight] / kUpmixSlice;
  s->adWideSum[kEnergySum] = sums[kEnergySum] / kWideSumScale;
  s->adWideSum[kEnergyDifference] = sums[kEnergyDifference] / kWideSumScale;
  for (int e = 0; e < 4; ++e) s->adWide[e] = s->dWideKeep * s->adWide[e] + s->dWideNew * s->adWideSum[e];
  s->dWideBalance = Direction(s->adWide[kEnergyLeft], s->adWide[kEnergyRight]);
  s->dWideFocus = Direction(s->adWide[kEnergySum], s->adWide[kEnergyDifference]);
  CorrectRear(&s->dWideBalance, &s->dWideFocus, s->adWide[kEnergyDifference]);
}

void MeasureGroups(tUpmixState* s) {
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    tUpmixGroup& group = s->aGroup[g];
    const int size = s->aiGroupSize[g];
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    for (int b = band; b < band + size; ++b) {
      const double l = s->adBandLeft[b], r = s->adBandRight[b];
      sums[kEnergyLeft] += std::fabs(l);
      sums[kEnergyRight] += std::fabs(r);
      sums[kEnergySum] += std::fabs(l + r);
      sums[kEnergyDifference] += std::fabs(l - r);
    }
    band += size;
    sums[kEnergySum] /= kRootTwo;
    sums[kEnergyDifference] /= kRootTwo;
    for (int e = 0; e < 4; ++e) {
      group.adFirst[e] = s->dGroupFirstKeep * group.adFirst[e] + s->dGroupFirstNew * (sums[e] / size);
      group.adSecond[e] = s->adGroupNew[g] * group.adFirst[e] + s->adGroupKeep[g] * group.adSecond[e];
    }
    group.dBalance = Direction(group.adSecond[kEnergyLeft], group.adSecond[kEnergyRight]);
    group.dFocus = Direction(group.adSecond[kEnergySum], group.adSecond[kEnergyDifference]);
    CorrectRear(&group.dBalance, &group.dFocus, group.adSecond[kEnergyDifference]);
  }
}

void CopyDirection(tUpmixGroup* pTo, const tUpmixGroup& from) {
  pTo->dBalance = from.dBalance;
  pTo->dFocus = from.dFocus;
}

// Content concentrated in a few groups: its flags, the lowest group, and the lock that makes the
// lowest groups follow the broadband direction.
void TrackDominance(tUpmixState* s) {
  const tTopThree left = FindTopThree(s, kEnergyLeft);
  const tTopThree right = FindTopThree(s, kEnergyRight);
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
// by how clear the direction is gives the steering, and all four take its value.
void SteerGroups(tUpmixState* s, double* pX, double* pY) {
  for (int g = 0; g < kUpmixGroups; ++g) {
    tUpmixGroup& group = s->aGroup[g];
    for (int i = 0; i < 4; ++i) {
      group.adBalanceSmooth[i] = s->adSpeed[i][0] * group.dBalance + s->adSpeed[i][1] * group.adBalanceSmooth[i];
      group.adFocusSmooth[i] = s->adSpeed[i][0] * group.dFocus + s->adSpeed[i][1] * group.adFocusSmooth[i];
      if (s->iChannels == 3 && group.adFocusSmooth[i] < 0.0) group.adFocusSmooth[i] = 0.0;
    }
    const double strength = std::fmax(std::fabs(group.dBalance), std::fabs(group.dFocus));
    int chosen = 3;
    if (s->bLocked != 0 || strength >= s->adThreshold[0][g]) {
      chosen = 0;
    } else if (strength >= s->adThreshold[1][g]) {
      chosen = 1;
    } else if (strength >= s->adThreshold[2][g]) {
      chosen = 2;
    }
    const double x = group.adBalanceSmooth[chosen], y = group.adFocusSmooth[chosen];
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
  for (int c = 0; c < 12; ++c) {
    m[c] = (1.0 - ay) * ((1.0 - ax) * centre[c] + ax * side[c]) + ay * ((1.0 - ax) * end[c] + ax * corner[c]);
  }
}

void MixBands(tUpmixState* s, const double* pX) {
  const bool music = s->iMode != 0;
  tUpmixSynthesis* out = s->aOutput;
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    const double* m = s->adMatrix[g];
    const double x = pX[g];
    for (int b = band; b < band + s->aiGroupSize[g]; ++b) {
      const double l = s->adBandLeft[b], r = s->adBandRight[b];
      out[kUpmixLeft].adBand[b] = music ? l : m[0] * l + m[1] * r;
      out[kUpmixRight].adBand[b] = music ? r : m[4] * l + m[5] * r;
      out[kUpmixCentre].adBand[b] = m[2] * l + m[3] * r;
      out[kUpmixSurroundLeft].adBand[b] = m[6] * l + m[7] * r;
      out[kUpmixSurroundRight].adBand[b] = m[10] * l + m[11] * r;
      const double back = m[8] * l + m[9] * r;
      if (s->iChannels == 7) {
        // The back pair leans towards the side the group's sound comes from.
        double backLeft = kBackShare * back, backRight = kBackShare * back;
        if (x >= 0.0) {
          backLeft += std::sqrt(x) * backRight;
          backRight *= std::sqrt(std::fmax(0.0, 1.0 - x));
        } else {
          backRight += std::sqrt(-x) * backLeft;
          backLeft *= std::sqrt(std::fmax(0.0, 1.0 + x));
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
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    if (UsesOutput(s->iChannels, o)) UpmixSynthesise(&s->aOutput[o], samples[o]);
  }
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
    for (int n = 0; n < kUpmixSlice; ++n) out[n] = static_cast<float>(samples[o][n] * gain);
  }
}

void WriteSilence(const tUpmixOutputs* pOutputs, int iOffset) {
  for (float* out : pOutputs->apOut) {
    if (out != nullptr) std::memset(out + iOffset, 0, kUpmixSlice * sizeof(float));
  }
}

}  // namespace

int UpmixProcess(tUpmixState* s, const float* pStereo, const tUpmixOutputs* pOutputs, int iOffset) {
  if (s == nullptr || pStereo == nullptr || pOutputs == nullptr || iOffset < 0 ||
      iOffset > kUpmixBlockFrames - kUpmixSlice) {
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

  UpmixAppendInput(s->adHistoryLeft, pStereo + iOffset);
  UpmixAppendInput(s->adHistoryRight, pStereo + kUpmixBlockFrames + iOffset);
  MeasureBroadband(s);
  UpmixAnalyse(s->adHistoryLeft, s->adPartialLeft, s->adFoldedLeft, s->adBandLeft);
  UpmixAnalyse(s->adHistoryRight, s->adPartialRight, s->adFoldedRight, s->adBandRight);
  MeasureGroups(s);
  TrackDominance(s);

  double x[kUpmixGroups], y[kUpmixGroups];
  SteerGroups(s, x, y);
  for (int g = 0; g < kUpmixGroups; ++g) InterpolateMatrix(s->adGrid, x[g], y[g], s->adMatrix[g]);
  MixBands(s, x);
  WriteOutputs(s, pOutputs, iOffset);

  UpmixAdvanceHistory(s->adHistoryLeft);
  UpmixAdvanceHistory(s->adHistoryRight);
  return 0;
}

}  // namespace ENGINE_NS
