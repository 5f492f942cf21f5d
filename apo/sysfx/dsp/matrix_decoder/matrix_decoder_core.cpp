#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "apo/sysfx/dsp/matrix_decoder/q15_math.h"
#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {

// The recursive states (sections, envelopes, here and in the steering) are stored through FlushTiny:
// in silence they die away to zero instead of cycling among the denormal numbers, whose arithmetic is
// slow.

// --- The run's set-up: control words, mode, width, centre gain ---

// After a reset each input enters at -3 dB and the cancellation starts near its rest value.
constexpr double kInitialInputGain = 0.707106781;
constexpr double kInitialCancel = 0.0707106781;

void ResetCore(tMatrixDecoderCore* c) {
  std::memset(c, 0, sizeof *c);
  c->iMarker = kMatrixInitialisedMarker;
  for (double& k : c->adCancel) k = kInitialCancel;
  for (double& g : c->adInputGain) g = kInitialInputGain;
}

bool ValidRun(const tMatrixDecoderRun* run) {
  if (run == nullptr || run->ppIn == nullptr || run->pInStride == nullptr || run->ppOut == nullptr ||
      run->pOutStride == nullptr) {
    return false;
  }
  for (int p : {kPlaneL, kPlaneR}) {
    if (run->ppIn[p] == nullptr || run->pInStride[p] <= 0) return false;
  }
  for (int p = 0; p < kMatrixPlanes; ++p) {
    if (run->ppOut[p] == nullptr || run->pOutStride[p] <= 0) return false;
  }
  return true;
}

// l' = P[i] l + P[i + 7] r: lower indices widen, higher ones narrow, 3 is the identity.
constexpr double PRE_MATRIX[14] = {0.8125, 0.875, 0.9375, 0.999969, 0.9375, 0.875, 0.8125,
                                   -0.1875, -0.125, -0.0625, 0, 0.0625, 0.125, 0.1875};
constexpr int32_t kPreMatrixIdentity = 3;
constexpr int32_t kPreMatrixNarrowest = 6;

// The width index (iParamA in modes 2 and 7, else neutral), by its zones:
//   0..3   pull the image toward the surrounds: pre-matrix 3 - width (widening), no rear filter, the
//          front targets and the surround steering faded by phi = width / 4;
//   4..10  only the pre-matrix, width - 4 (identity at 7);
//   11..14 fold the surrounds into the front by phi = (width - 10) / 4, the pre-matrix walking back
//          from the narrowest to the identity.
constexpr int32_t kWidthNeutral = 7;
constexpr int32_t kWidthMax = 14;  // 15 reads as neutral
constexpr double kWidthFadeStep = 0.25;

void SetUpWidth(tMatrixDecoderCore* c, int32_t width) {
  c->iWidth = width;
  c->iRearFilter = c->iModeRearFilter;
  c->dWidthFade = 0.0;
  if (WidthPullsToRear(c)) {
    c->iRearFilter = kRearNone;
    c->iPreMatrix = kPreMatrixIdentity - width;
    c->dWidthFade = width * kWidthFadeStep;
  } else if (WidthFoldsToFront(c)) {
    c->iPreMatrix = kPreMatrixNarrowest - (width - kMatrixWidthPreMatrixLast - 1);
    c->dWidthFade = (width - kMatrixWidthPreMatrixLast) * kWidthFadeStep;
  } else {
    c->iPreMatrix = width - kMatrixWidthPreMatrixFirst;
  }
}

// The centre's share g = T[index] and the front pair's g' = T[7 - index]: sin and cos of 0, 20.8,
// 28, 36, 54, 62, 69.2 and 90 degrees, so the two keep constant power.
constexpr double CENTRE_GAIN[8] = {0, 0.35511, 0.46947, 0.58779, 0.80902, 0.88295, 0.93483, 0.999969};
constexpr int32_t kCentreIndexMax = 7;

void SetUpCentreGain(tMatrixDecoderCore* c, int32_t index) {
  c->iCentreIndex = index;
  c->dCentreGain = CENTRE_GAIN[index];
  c->dCentreRest = CENTRE_GAIN[kCentreIndexMax - index];
}

// Control word 1 gives the layout five bits and the mode seven, but every layout code (0..9) and
// mode code (0..10) fits in four: the core reads bits 0-3 and 5-8 and ignores the rest. The settings
// never fill the upper bits (the key's modes above 10 become 3, the layouts are 6, 7 or 9), and
// MATRIX_LAYOUT_PLANES has a row for every four-bit code.
struct tWordOne {
  int32_t iLayout;
  int32_t iMode;
  int32_t iRateIndex;
};
tWordOne ReadWordOne(uint16_t w) { return {w & 0xF, (w >> 5) & 0xF, (w >> 12) & 0x7}; }

// Control word 2: the core takes every field the wrapper packs.
struct tWordTwo {
  bool bResetGains;   // bit 0 (bFlagB): mode 7's switches, the only bit the effect key fills ...
  bool bFirstOrder;   // bit 1: ... the first-order rear filter
  bool bRsInvert;     // bit 2: ... Rs in opposite phase
  bool bFixedMatrix;  // bit 3 (bFlagA), in modes 2 and 7
  int32_t iCentre;    // bits 4-7 (iParamB), held to the gain table's 0..7
  int32_t iWidth;     // bits 8-11 (iParamA), 15 read as neutral
  bool bSidePair;     // bit 12, the call's side-pair flag: modes 2 and 3 decode a side pair with
                      // the inverted set
};
tWordTwo ReadWordTwo(uint16_t w) {
  const int32_t width = (w >> 8) & 0xF;
  return {(w & 1) != 0,
          ((w >> 1) & 1) != 0,
          ((w >> 2) & 1) != 0,
          ((w >> 3) & 1) != 0,
          std::min((w >> 4) & 0xF, kCentreIndexMax),
          width <= kWidthMax ? width : kWidthNeutral,
          ((w >> 12) & 1) != 0};
}

// Where a mode's switches (input-gain reset, rear filter, table set) come from.
enum eSwitchSource { kSwitchesFixed, kSwitchesFromWordTwo, kSwitchesKept };
// When a mode takes the inverted table set.
enum eInvertedUse { kInvertedNever, kInvertedForSidePair, kInvertedAlways };
constexpr int32_t kLayoutOfWordOne = -1;

// What a mode sets up; a row lists what differs from a stereo-surround mode that keeps the input
// balance and has no rear filter. The inverted set overrides the switches: it resets the input gains,
// takes no rear filter, no Rs inversion and no fixed matrix, and a neutral width.
struct tModeRow {
  eSwitchSource eSwitches = kSwitchesFixed;
  bool bResetGains = false;  // the input gains back to rest each run, and no balancing
  eMatrixRearFilter eRearFilter = kRearNone;
  eMatrixTableSet eTableSet = kTableSetStereoSurround;
  bool bRsInvert = false;
  bool bShapedByWordTwo = false;  // fixed matrix, centre gain and width from word 2
  eInvertedUse eInverted = kInvertedNever;
  int32_t iLayout = kLayoutOfWordOne;  // the layout the mode forces
};

// By eMatrixMode.
constexpr tModeRow MODE_ROWS[kMatrixModes] = {
    {.eRearFilter = kRearLowPass, .eTableSet = kTableSetMonoSurround},
    {},
    {.bResetGains = true, .eRearFilter = kRearFirstOrder, .bShapedByWordTwo = true, .eInverted = kInvertedForSidePair},
    {.bRsInvert = true, .eInverted = kInvertedForSidePair},
    {.bResetGains = true, .eRearFilter = kRearFirstOrder},
    {.bResetGains = true, .iLayout = kMatrixLayoutFront},
    {.eSwitches = kSwitchesKept},
    {.eSwitches = kSwitchesFromWordTwo, .bShapedByWordTwo = true},
    {.eSwitches = kSwitchesKept, .eInverted = kInvertedAlways, .iLayout = kMatrixLayoutFront},
    {.bResetGains = true, .iLayout = kMatrixLayoutQuad},
    {.eSwitches = kSwitchesKept, .eInverted = kInvertedAlways, .iLayout = kMatrixLayoutFive},
};

tModeRow ModeRow(int32_t mode, const tWordTwo& word) {
  tModeRow row = MODE_ROWS[mode < kMatrixModes ? mode : kMatrixModeKeep];
  if (row.eSwitches == kSwitchesFromWordTwo) {
    row.bResetGains = word.bResetGains;
    row.eRearFilter = word.bFirstOrder ? kRearFirstOrder : kRearNone;
    row.bRsInvert = word.bRsInvert;
  }
  return row;
}

bool TakesInvertedSet(const tModeRow& row, const tWordTwo& word) {
  return row.eInverted == kInvertedAlways || (row.eInverted == kInvertedForSidePair && word.bSidePair);
}

// The passive mode plays its unsteered matrix 2 dB down.
constexpr double kPassiveOutputGain = 0.79;

// The mode's switches; returns the width index of the run.
int32_t SetUpMode(tMatrixDecoderCore* c, const tModeRow& row, const tWordTwo& word) {
  if (row.eSwitches != kSwitchesKept) {
    c->bResetGains = row.bResetGains;
    c->iModeRearFilter = row.eRearFilter;
    c->iTableSet = row.eTableSet;
  }
  c->bRsInvert = row.bRsInvert;
  if (c->iMode == kMatrixModePassive) c->dOutputGain *= kPassiveOutputGain;
  if (row.iLayout != kLayoutOfWordOne) c->iLayout = row.iLayout;
  int32_t width = kWidthNeutral;
  if (row.bShapedByWordTwo) {
    if (word.bFixedMatrix) c->iTableSet = kTableSetFixedMatrix;
    width = word.iWidth;
  }
  if (TakesInvertedSet(row, word)) {
    c->iTableSet = kTableSetInverted;
    c->bResetGains = 1;
    c->iModeRearFilter = kRearNone;
    c->bRsInvert = 0;
    width = kWidthNeutral;
  }
  return width;
}

// How the rear outputs are formed (iOutputs): for a 5.1 frame, for 6.1 (layout 8) and 7.1 (layout 9).
constexpr int32_t kOutputs51 = 6;
constexpr int32_t kOutputs61 = 7;
constexpr int32_t kOutputs71 = 8;

int32_t OutputCount(int32_t layout) {
  return layout == kMatrixLayoutSeven ? kOutputs71 : layout == kMatrixLayoutSix ? kOutputs61 : kOutputs51;
}

// --- The front part of a group: input, detection, delay, output matrix ---

// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 with c = a1, a2, b0, b1, b2.
double RunSection(const double* c, tMatrixSection* s, double x) {
  double* z = s->adState;
  const double y = FlushTiny(Sat(c[2] * x + c[3] * z[0] + c[4] * z[1] - c[0] * z[2] - c[1] * z[3]));
  z[1] = z[0];
  z[0] = x;
  z[3] = z[2];
  z[2] = y;
  return y;
}

// y = -c0 y[n-1] + c1 x + c2 x[n-1]; z = x[n-1], y[n-1].
double RunFirstOrder(const double* c, double* z, double x) {
  const double y = FlushTiny(Sat(-c[0] * z[1] + c[1] * x + c[2] * z[0]));
  z[0] = x;
  z[1] = y;
  return y;
}

// The eight frames of a group's stereo pair.
struct tGroupPair {
  double adL[kMatrixGroupFrames];
  double adR[kMatrixGroupFrames];
};

// The input pair of a group through the input gains and the pre-matrix.
void ReadInputPair(const tMatrixDecoderCore* c, const tMatrixDecoderRun* run, size_t first, tGroupPair* pair) {
  const double* inL = run->ppIn[kPlaneL];
  const double* inR = run->ppIn[kPlaneR];
  const size_t strideL = run->pInStride[kPlaneL], strideR = run->pInStride[kPlaneR];
  const double p = PRE_MATRIX[c->iPreMatrix], q = PRE_MATRIX[c->iPreMatrix + 7];
  for (int n = 0; n < kMatrixGroupFrames; ++n) {
    const double a = Sat(inL[(first + n) * strideL] * c->adInputGain[0]);
    const double b = Sat(inR[(first + n) * strideR] * c->adInputGain[1]);
    if (c->iPreMatrix == kPreMatrixIdentity) {
      pair->adL[n] = a, pair->adR[n] = b;
    } else {
      pair->adL[n] = Sat(p * a + q * b);
      pair->adR[n] = Sat(p * b + q * a);
    }
  }
}

// One channel of the detection through the two band sections.
double RunBand(const tMatrixRate& rate, tMatrixSection* sections, double x) {
  return RunSection(rate.adBand2, &sections[1], RunSection(rate.adBand1, &sections[0], x));
}

// Detection: the undelayed pair through the band sections, its left, right, sum and difference
// each reduced by its cancellation coefficient (k1..k4), into the envelopes E1..E4.
void DetectEnvelopes(tMatrixDecoderCore* c, const tGroupPair& pair) {
  const tMatrixRate& rate = *c->pRate;
  const double* k = c->adCancel;
  for (int n = 0; n < kMatrixGroupFrames; ++n) {
    const double lf = RunBand(rate, c->aBand[0], pair.adL[n]);
    const double rf = RunBand(rate, c->aBand[1], pair.adR[n]);
    const double s = Sat(0.5 * lf + 0.5 * rf);
    const double d = Sat(0.5 * rf - 0.5 * lf);
    const double cancelled[4] = {Sat(lf - k[0] * lf), Sat(rf - k[1] * rf), Sat(s - k[2] * s), Sat(d - k[3] * d)};
    for (int i = 0; i < 4; ++i) {
      const double e = rate.dEnvelopeKeep * c->adEnvelope[i] + rate.dEnvelopeNew * std::fabs(cancelled[i]);
      c->adEnvelope[i] = FlushTiny(Sat(e));
    }
  }
}

// The pair through the ring, L and R interleaved: the matrix sees it half the delay value later
// (5 ms) than the detection, so the steering has settled when the sound it found arrives.
void DelayPair(tMatrixDecoderCore* c, const tGroupPair& in, tGroupPair* out) {
  const int32_t delay = c->pRate->iDelay;
  int pos = c->iRingPosition;
  for (int n = 0; n < kMatrixGroupFrames; ++n) {
    c->adRing[(pos + delay) & (kMatrixRing - 1)] = in.adL[n];
    out->adL[n] = c->adRing[pos];
    pos = (pos + 1) & (kMatrixRing - 1);
    c->adRing[(pos + delay) & (kMatrixRing - 1)] = in.adR[n];
    out->adR[n] = c->adRing[pos];
    pos = (pos + 1) & (kMatrixRing - 1);
  }
  c->iRingPosition = pos;
}

// The output coefficients are held at half their value, inside the 16-bit range; each output
// doubles its sum.
constexpr double kOutputScale = 2.0;

// One coefficient pair (a, b) of the matrix on the frame: a l + b r.
double ApplyPair(const double* m, double l, double r) { return Sat(m[0] * l + m[1] * r); }

// 6.1 makes its back channel from the surround difference at -5.75 dB; 7.1 splits each surround
// signal between its side (-1.75 dB) and back (-2.5 dB) output.
constexpr double kBackOfDifference = 0.51582216507231;
constexpr double kSideShare71 = 0.81752303794365;
constexpr double kBackShare71 = 0.74989420933246;

// The surround and back outputs from the surround pair's matrix sums f and g.
void FormRearOutputs(const tMatrixDecoderCore* c, double f, double g, double* v) {
  const double gRs = c->bRsInvert ? -g : g;
  if (c->iOutputs == kOutputs71) {
    v[kPlaneLb] = Sat(kOutputScale * kBackShare71 * f);
    v[kPlaneRb] = Sat(kOutputScale * kBackShare71 * gRs);
    v[kPlaneLs] = Sat(kOutputScale * kSideShare71 * f);
    v[kPlaneRs] = Sat(kOutputScale * kSideShare71 * gRs);
    return;
  }
  v[kPlaneLs] = Sat(kOutputScale * f);
  v[kPlaneRs] = Sat(kOutputScale * gRs);
  if (c->iOutputs == kOutputs61) v[kPlaneLb] = Sat(kOutputScale * Sat((f - g) * kBackOfDifference));
}

// With a back channel, the rear boost moves the surround sound from the sides to the backs.
void ApplyRearBoost(const tMatrixDecoderCore* c, double* v) {
  if (c->iOutputs < kOutputs61 || !(c->dRearBoost > 0)) return;
  v[kPlaneLs] = Sat(v[kPlaneLs] * c->dRearSideScale);
  v[kPlaneRs] = Sat(v[kPlaneRs] * c->dRearSideScale);
  v[kPlaneLb] = Sat(v[kPlaneLb] * c->dRearBackScale);
  v[kPlaneRb] = Sat(v[kPlaneRb] * c->dRearBackScale);
}

// The output matrix on one delayed frame; v holds the eight planes' values.
void ApplyMatrix(const tMatrixDecoderCore* c, double l, double r, double* v) {
  const double* m = c->adMatrix;
  v[kPlaneL] = Sat(kOutputScale * ApplyPair(m + 0, l, r));
  v[kPlaneC] = Sat(kOutputScale * ApplyPair(m + 2, l, r));
  v[kPlaneR] = Sat(kOutputScale * ApplyPair(m + 4, l, r));
  FormRearOutputs(c, ApplyPair(m + 6, l, r), ApplyPair(m + 8, l, r), v);
  ApplyRearBoost(c, v);
}

// The coefficients move toward the steering's targets by one increment per frame.
void StepCoefficients(tMatrixDecoderCore* c) {
  for (int i = 0; i < kMatrixCoefficients; ++i) c->adMatrix[i] = Sat(c->adMatrix[i] + c->adIncrement[i]);
}

// The low-pass makes one surround signal for both surround outputs and silences the backs; the
// first-order filter treats each rear output alone (not with the fixed matrix).
void FilterRearOutputs(tMatrixDecoderCore* c, double* v) {
  const tMatrixRate& rate = *c->pRate;
  if (c->iRearFilter == kRearLowPass) {
    v[kPlaneLs] = RunSection(rate.adRearLowPass, &c->rearLowPass, v[kPlaneLs]);
    v[kPlaneRs] = v[kPlaneLs];
    v[kPlaneLb] = v[kPlaneRb] = 0.0;
  } else if (c->iRearFilter == kRearFirstOrder && !IsFixedMatrix(c)) {
    const int rear[4] = {kPlaneLs, kPlaneRs, kPlaneLb, kPlaneRb};
    for (int i = 0; i < 4; ++i) v[rear[i]] = RunFirstOrder(rate.adFirstOrder, c->adFirstOrder[i], v[rear[i]]);
  }
}

void WriteOutputs(const tMatrixDecoderCore* c, const tMatrixDecoderRun* run, size_t frame, const double* v) {
  const uint8_t planes = MATRIX_LAYOUT_PLANES[c->iLayout];
  for (int pl = 0; pl < kMatrixPlanes; ++pl) {
    if (planes & (1u << pl)) run->ppOut[pl][frame * run->pOutStride[pl]] = Sat(c->dOutputGain * v[pl]);
  }
}

}  // namespace

void InitMatrixDecoderRun(tMatrixDecoderCore* c, const tMatrixDecoderRun* run) {
  if (c->iMarker != kMatrixInitialisedMarker) ResetCore(c);
  const tWordOne one = ReadWordOne(run->wControl1);
  const tWordTwo two = ReadWordTwo(run->wControl2);
  c->iLayout = one.iLayout;
  c->iMode = one.iMode;
  c->iRateIndex = one.iRateIndex;
  c->pRate = &MATRIX_RATES[c->iRateIndex];
  c->dOutputGain = run->dOutputGain;

  const tModeRow row = ModeRow(c->iMode, two);
  const int32_t width = SetUpMode(c, row, two);
  if (c->bResetGains) c->adInputGain[0] = c->adInputGain[1] = kInitialInputGain;
  SetUpWidth(c, width);
  SetUpCentreGain(c, row.bShapedByWordTwo ? two.iCentre : 0);
  c->iOutputs = OutputCount(c->iLayout);
}

void RunMatrixDecoderFront(tMatrixDecoderCore* c, const tMatrixDecoderRun* run, int group) {
  const size_t first = static_cast<size_t>(group) * kMatrixGroupFrames;
  tGroupPair input, delayed;
  ReadInputPair(c, run, first, &input);
  DetectEnvelopes(c, input);
  DelayPair(c, input, &delayed);
  for (int n = 0; n < kMatrixGroupFrames; ++n) {
    double v[kMatrixPlanes] = {};
    ApplyMatrix(c, delayed.adL[n], delayed.adR[n], v);
    StepCoefficients(c);
    FilterRearOutputs(c, v);
    WriteOutputs(c, run, first + n, v);
  }
}

void MatrixDecoderCommand(tMatrixDecoderCore* c, tMatrixDecoderResult* pResult, const tMatrixDecoderControl* pControl) {
  if (pResult == nullptr) return;
  *pResult = {-1, -1, nullptr};
  if (c == nullptr || pControl == nullptr) return;
  switch (pControl->iCommand) {
    case kMatrixCommandReset:
      c->iMarker = 0;
      *pResult = {1, 0, nullptr};
      return;
    case kMatrixCommandRun: {
      tMatrixDecoderRun* run = pControl->pRun;
      if (!ValidRun(run)) return;
      InitMatrixDecoderRun(c, run);
      for (int group = 0; group < run->nGroups; ++group) {
        RunMatrixDecoderFront(c, run, group);
        RunMatrixDecoderSteering(c);
      }
      *pResult = {0x200, pControl->iStatus, run};
      return;
    }
    default:
      return;
  }
}

}  // namespace sysfx
