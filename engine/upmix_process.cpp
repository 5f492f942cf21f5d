// One slice of the up-mixer: direction measurement, steering, mixing and synthesis. Compiled once
// for every processor and once with AVX, like the filter bank's kernels it calls.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/upmix.h"
#include "engine/upmix_filter_bank.h"
#include "engine/upmix_lanes.h"
#include "engine/upmix_tables.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {

namespace {

constexpr double kRootTwo = 1.414213562;
constexpr double kWideSumScale = 45.254834;  // the sum and difference sums are read at 32 sqrt(2)
constexpr double kHalfRootTwo = 0.7071;      // the music and four-output centre folds
constexpr double kBackShare = 0.707106781;
constexpr double kDominance = 32.0;

// Pairs and packs of doubles below (upmix_lanes.h): each lane has a double's arithmetic, so
// results equal the scalar ones bit for bit.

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

// +1 when all the energy is in the first measure, -1 when all is in the second; the 4 keeps
// silence at 0.
template <class V>
V Direction(V first, V second) {
  const V four = V::Set(4.0), one = V::Set(1.0);
  const V firstLouder = GreaterEqual(first, second);
  const V a = first + four, b = second + four;
  const V ratio = Select(firstLouder, b, a) / Select(firstLouder, a, b);
  return Select(firstLouder, one - ratio, ratio - one);
}

// Balance from the left and right energies and focus from the sum and difference energies of as
// many energy sets (eUpmixEnergy) as V has lanes, one set per lane. Then the rear correction:
// sound behind the listener (focus below 0) is pushed further back and out to the sides, fully
// above a difference energy of 35355 and fading in below it. Balance is held to -1..1, focus to
// -1 and above. Every branch of the scalar form is worked out and the masks pick, so nothing
// waits on a guess and the groups run side by side.
// energiesOf(lane) gives the energy set of a lane.
template <class V, class F>
void FindDirections(F energiesOf, double* pBalance, double* pFocus) {
  V left, right, sum, difference;
  V::GatherPairs([&](int k) { return energiesOf(k) + kEnergyLeft; }, &left, &right);
  V::GatherPairs([&](int k) { return energiesOf(k) + kEnergySum; }, &sum, &difference);
  V b = Direction(left, right), f = Direction(sum, difference);

  const V one = V::Set(1.0);
  const V bb = V::Set(7.0) * b * b, ff = V::Set(2.0) * f * f;
  const V v = V::Set(8e-10) * difference * difference;
  const V bFull = b * (bb + V::Set(0.25)), fFull = f * (ff + V::Set(0.6111));
  const V bFaded = b * ((bb - V::Set(0.75)) * v + one), fFaded = f * ((ff - V::Set(0.3889)) * v + one);
  const V rear = Greater(V::Zero(), f), loud = Greater(difference, V::Set(35355.0));
  b = Select(rear, Select(loud, bFull, bFaded), b);
  f = Select(rear, Select(loud, fFull, fFaded), f);
  // Min(1, x) and Max(-1, x) keep a NaN, as the comparisons of the scalar form do.
  Max(V::Set(-1.0), Min(one, b)).Store(pBalance);
  Max(V::Set(-1.0), f).Store(pFocus);
}

// The three groups with the largest first-stage energy of one channel; earlier groups win ties.
struct tTopThree {
  double adEnergy[3];
  int aiGroup[3];
};

// A group enters at the first place whose energy it exceeds, and the places below move down;
// most groups stay below the third place, which one test tells.
void FindTopThree(const tUpmixState* s, int iEnergy, tTopThree* pTop) {
  double* e = pTop->adEnergy;
  int* index = pTop->aiGroup;
  e[0] = e[1] = e[2] = -1.0;
  index[0] = index[1] = index[2] = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    const double x = s->aGroup[g].adFirst[iEnergy];
    if (!(x > e[2])) continue;
    int place = 2;
    while (place > 0 && x > e[place - 1]) {
      e[place] = e[place - 1];
      index[place] = index[place - 1];
      --place;
    }
    e[place] = x;
    index[place] = g;
  }
}

void MeasureBroadband(tUpmixState* s) {
  const double* left = UpmixNewestInput(&s->aInput[kUpmixInputLeft], s->iHistorySlot);
  const double* right = UpmixNewestInput(&s->aInput[kUpmixInputRight], s->iHistorySlot);
  const tEnergies sums = SumEnergies(left, right, 0, kUpmixSlice);
  _mm_storeu_pd(s->adWideSum, _mm_div_pd(sums.leftRight, _mm_set1_pd(kUpmixSlice)));
  _mm_storeu_pd(s->adWideSum + 2, _mm_div_pd(sums.sumDifference, _mm_set1_pd(kWideSumScale)));
  SmoothEnergies(s->adWide, s->dWideKeep, s->dWideNew, LoadEnergies(s->adWideSum));
  double balance[tPair::kLanes], focus[tPair::kLanes];
  FindDirections<tPair>([s](int) { return s->adWide; }, balance, focus);
  s->dWideBalance = balance[0];
  s->dWideFocus = focus[0];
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
    sums.sumDifference = _mm_div_pd(sums.sumDifference, _mm_set1_pd(kRootTwo));
    if (size != 1) {  // a division by 1 changes nothing, and most groups are one band
      const __m128d count = _mm_set1_pd(size);
      sums.leftRight = _mm_div_pd(sums.leftRight, count);
      sums.sumDifference = _mm_div_pd(sums.sumDifference, count);
    }
    SmoothEnergies(group.adFirst, s->dGroupFirstKeep, s->dGroupFirstNew, sums);
    SmoothEnergies(group.adSecond, s->adGroupKeep[g], s->adGroupNew[g], LoadEnergies(group.adFirst));
  }
  // A pack of groups at a time; spare lanes repeat the last group.
  for (int g = 0; g < kUpmixGroups; g += tLanes::kLanes) {
    const auto energiesOf = [s, g](int k) {
      return s->aGroup[g + k < kUpmixGroups ? g + k : kUpmixGroups - 1].adSecond;
    };
    double balance[tLanes::kLanes], focus[tLanes::kLanes];
    FindDirections<tLanes>(energiesOf, balance, focus);
    for (int k = 0; k < tLanes::kLanes && g + k < kUpmixGroups; ++k) {
      s->aGroup[g + k].dBalance = balance[k];
      s->aGroup[g + k].dFocus = focus[k];
    }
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
  FindTopThree(s, kEnergyLeft, &left);
  FindTopThree(s, kEnergyRight, &right);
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
  const double restX = 1.0 - ax, restY = 1.0 - ay;
  const double* centre = grid[4];
  const double* side = grid[3 + outerColumn];
  const double* end = grid[3 * outerRow + 1];
  const double* corner = grid[3 * outerRow + outerColumn];
  const tLanes wx = tLanes::Broadcast(&ax), wy = tLanes::Broadcast(&ay);
  const tLanes vRestX = tLanes::Broadcast(&restX), vRestY = tLanes::Broadcast(&restY);
  auto along = [&](const double* pInner, const double* pOuter) {
    return vRestX * tLanes::Load(pInner) + wx * tLanes::Load(pOuter);
  };
  // (1 - ay) ((1 - ax) centre + ax side) + ay ((1 - ax) end + ax corner), a pack of columns at a time.
  static_assert(12 % tLanes::kLanes == 0);
  for (int c = 0; c < 12; c += tLanes::kLanes) {
    const tLanes inner = along(centre + c, side + c), outer = along(end + c, corner + c);
    (vRestY * inner + wy * outer).Store(m + c);
  }
}

// Each band's outputs as three pairs, (left, right), (centre, surround left) and (back, surround
// right), each lane the scalar m(from L) L + m(from R) R.
void MixBands(tUpmixState* s, const double* pX) {
  const bool music = s->iMode != 0, backPair = s->iChannels == 7;
  tUpmixSynthesis* out = s->aOutput;
  const double* left = s->aInput[kUpmixInputLeft].adBand;
  const double* right = s->aInput[kUpmixInputRight].adBand;
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    const double* m = s->adMatrix[g];
    const __m128d left01 = _mm_loadu_pd(m), centre23 = _mm_loadu_pd(m + 2), right45 = _mm_loadu_pd(m + 4);
    const __m128d surroundLeft67 = _mm_loadu_pd(m + 6), back89 = _mm_loadu_pd(m + 8);
    const __m128d surroundRight1011 = _mm_loadu_pd(m + 10);
    const __m128d frontFromL = _mm_unpacklo_pd(left01, right45), frontFromR = _mm_unpackhi_pd(left01, right45);
    const __m128d middleFromL = _mm_unpacklo_pd(centre23, surroundLeft67);
    const __m128d middleFromR = _mm_unpackhi_pd(centre23, surroundLeft67);
    const __m128d rearFromL = _mm_unpacklo_pd(back89, surroundRight1011);
    const __m128d rearFromR = _mm_unpackhi_pd(back89, surroundRight1011);
    // With 7 outputs the back pair leans towards the side the group's sound comes from.
    const double x = pX[g];
    const bool leansLeft = x >= 0.0;
    const double lean = backPair ? std::sqrt(std::fabs(x)) : 0.0;
    const double rest = backPair ? std::sqrt(std::fmax(0.0, 1.0 - std::fabs(x))) : 0.0;
    for (int b = band; b < band + s->aiGroupSize[g]; ++b) {
      const __m128d l = _mm_load1_pd(left + b), r = _mm_load1_pd(right + b);
      const __m128d front = music ? _mm_unpacklo_pd(l, r)
                                  : _mm_add_pd(_mm_mul_pd(frontFromL, l), _mm_mul_pd(frontFromR, r));
      const __m128d middle = _mm_add_pd(_mm_mul_pd(middleFromL, l), _mm_mul_pd(middleFromR, r));
      const __m128d rear = _mm_add_pd(_mm_mul_pd(rearFromL, l), _mm_mul_pd(rearFromR, r));
      _mm_storel_pd(out[kUpmixLeft].adBand + b, front);
      _mm_storeh_pd(out[kUpmixRight].adBand + b, front);
      _mm_storel_pd(out[kUpmixCentre].adBand + b, middle);
      _mm_storeh_pd(out[kUpmixSurroundLeft].adBand + b, middle);
      _mm_storeh_pd(out[kUpmixSurroundRight].adBand + b, rear);
      const double back = _mm_cvtsd_f64(rear);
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

// Synthesis of every output in use, the music and four-output folds, and the float samples.
void WriteOutputs(tUpmixState* s, const tUpmixOutputs* pOutputs, int iOffset) {
  double samples[kUpmixOutputCount][kUpmixSlice];
  tUpmixSynthesis* used[kUpmixOutputCount];
  double* usedSamples[kUpmixOutputCount];
  int nUsed = 0;
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    if (!UpmixUsesOutput(s->iChannels, o)) continue;
    used[nUsed] = &s->aOutput[o];
    usedSamples[nUsed++] = samples[o];
  }
  Synthesise(used, usedSamples, nUsed, s->iHistorySlot);
  double* left = samples[kUpmixLeft];
  double* right = samples[kUpmixRight];
  const double* centre = samples[kUpmixCentre];
  const bool surrounds = UpmixUsesOutput(s->iChannels, kUpmixSurroundLeft);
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
    if (!UpmixUsesOutput(s->iChannels, o)) continue;
    const double gain = o == kUpmixCentre ? s->fCentreOutGain : 1.0;
    const tLanes g = tLanes::Broadcast(&gain);
    float* out = pOutputs->apOut[o] + iOffset;
    for (int n = 0; n < kUpmixSlice; n += tLanes::kLanes) {
      (tLanes::Load(samples[o] + n) * g).StoreFloats(out + n);
    }
  }
}

}  // namespace

void ProcessSlice(tUpmixState* s, const float* pLeft, const float* pRight, const tUpmixOutputs* pOutputs,
                  int iOffset) {
  const int slot = s->iHistorySlot;
  AppendInput(&s->aInput[kUpmixInputLeft], slot, pLeft);
  AppendInput(&s->aInput[kUpmixInputRight], slot, pRight);
  MeasureBroadband(s);
  Analyse(&s->aInput[kUpmixInputLeft], &s->aInput[kUpmixInputRight], slot);
  MeasureGroups(s);
  TrackDominance(s);

  double x[kUpmixGroups], y[kUpmixGroups];
  SteerGroups(s, x, y);
  for (int g = 0; g < kUpmixGroups; ++g) InterpolateMatrix(s->adGrid, x[g], y[g], s->adMatrix[g]);
  MixBands(s, x);
  WriteOutputs(s, pOutputs, iOffset);

  s->iHistorySlot = UpmixNextSlot(slot);
}

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
