// The steering of a group: the detection envelopes turned into the targets of the next group's
// output matrix, the cancellation coefficients the detection uses, and the input balance.
//
// The steering is a loop: k1..k4 take the dominant direction out of the detection signals until
// the cancelled envelopes match, so small level differences between them carry the direction.
#include <algorithm>
#include <cmath>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder_core.h"
#include "apo/sysfx/dsp/matrix_decoder/q15_math.h"
#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {

// The steering curve: steep through balance, gentle beyond the knee; the two pieces meet at the
// knee and the gentle one reaches full scale at 1.
constexpr double kSteerKnee = 0.240714;
constexpr double kSteerSteepSlope = 2.871432;
constexpr double kSteerGentleSlope = 0.406707;
constexpr double kSteerGentleOffset = 0.593293;

double MapSteering(double v) {
  if (std::fabs(v) < kSteerKnee) return Sat(kSteerSteepSlope * v);
  return Sat(v > 0 ? kSteerGentleSlope * v + kSteerGentleOffset : kSteerGentleSlope * v - kSteerGentleOffset);
}

// An envelope's level: the machine's logarithm (1/16 per octave) in the steering's unit, the
// envelope lifted just above the logarithm's floor of 2^-16.
constexpr double kEnvelopeFloor = 1.5556349182e-5;
constexpr double kLevelScale = 0.795683;

double EnvelopeLevel(double envelope) { return Sat(kLevelScale * ApproxLog2(Sat(envelope + kEnvelopeFloor))); }

// A level difference times 128: about 0.95 dB between two envelopes is full steering.
constexpr double kLevelDifferenceGain = 128.0;

double Steering(double levelA, double levelB) { return MapSteering(Sat(kLevelDifferenceGain * (levelA - levelB))); }

double SmoothSteering(const tMatrixRate& rate, double state, double steering) {
  return FlushTiny(Sat(rate.dSteerKeep * state + rate.dSteerNew * steering));
}

// e from left against right (E1, E2), f from sum against difference (E3, E4); e > 0 toward the
// left, f > 0 toward the centre and f < 0 toward the surrounds.
void UpdateSteering(tMatrixDecoderCore* c) {
  double level[4];
  for (int i = 0; i < 4; ++i) level[i] = EnvelopeLevel(c->adEnvelope[i]);
  c->dSteerE = SmoothSteering(*c->pRate, c->dSteerE, Steering(level[0], level[1]));
  c->dSteerF = SmoothSteering(*c->pRate, c->dSteerF, Steering(level[2], level[3]));
}

// The cancellation curve: k = 2^(16 (-0.24 -+ 0.2375 s)) for a steering s; at rest 2^-3.84
// (kCancelAtRest), for the dominant side at full steering nearly 1.
constexpr double kCancelDepth = 0.24;
constexpr double kCancelSlope = 0.2375;
constexpr double kCancelAtRest = 0.06961370028;  // ApproxExp2(-0.24)

void UpdateCancellation(tMatrixDecoderCore* c) {
  const double w = Sat(-kCancelSlope * c->dSteerE), x = Sat(-kCancelSlope * c->dSteerF);
  double* k = c->adCancel;
  k[0] = ApproxExp2(Sat(-kCancelDepth - w));
  k[1] = ApproxExp2(Sat(w - kCancelDepth));
  k[2] = ApproxExp2(Sat(-kCancelDepth - x));
  k[3] = ApproxExp2(Sat(x - kCancelDepth));
}

// The rear boost: how far the surrounds dominate beyond three quarters of the side steering (none
// in the mono-surround mode). Its scale curves (c2 b^2 + c1 b + c0) take the side outputs 8 dB down
// and the back outputs 2 dB up at full boost.
constexpr double kBoostSideSteer = 0.75;
constexpr double SIDE_BOOST_CURVE[3] = {0.27321725755621, -0.87511008700272, 1.0};
constexpr double BACK_BOOST_CURVE[3] = {0.02977700638048, 0.22914840541369, 1.0};

double BoostScale(const double (&curve)[3], double boost) {
  return curve[0] * boost * boost + curve[1] * boost + curve[2];
}

void UpdateRearBoost(tMatrixDecoderCore* c) {
  const double e = c->dSteerE, f = c->dSteerF;
  const bool rear = f < 0 && c->iMode != kMatrixModeMonoSurround;
  const double boost = rear ? std::max(0.0, Sat(-f - std::fabs(Sat(kBoostSideSteer * e)))) : 0.0;
  c->dRearBoost = boost;
  c->dRearSideScale = BoostScale(SIDE_BOOST_CURVE, boost);
  c->dRearBackScale = BoostScale(BACK_BOOST_CURVE, boost);
}

// The further gains G5 and G6 weigh the tables that steer toward the left and the right rear:
// 1.21927 (2^(16 (-0.3083 min(0, 0.7255 v) - 0.15415)) - 0.17984) of v = the rear steering
// h = 0.79 f against the side steering; about 0.0014 while v >= 0, full scale from v = -0.69.
constexpr double kRearSteer = 0.79;
constexpr double kFurtherSlope = 0.7255;
constexpr double kFurtherOffset = 0.15415;
constexpr double kFurtherScale = 1.21927;
constexpr double kFurtherFloor = 0.1798371156511683;  // 1 - 1 / kFurtherScale

double FurtherGain(double v) {
  const double m = std::min(0.0, Sat(kFurtherSlope * v));
  const double p = ApproxExp2(Sat(2.0 * -kFurtherOffset * m - kFurtherOffset));
  return Sat(kFurtherScale * Sat(p - kFurtherFloor));
}

// The fixed matrix has no further gains; the passive mode has no steering at all.
void UpdateFurtherGains(tMatrixDecoderCore* c) {
  const double e = c->dSteerE, f = c->dSteerF;
  const double h = IsInvertedSet(c) ? -Sat(kRearSteer * f) : Sat(kRearSteer * f);
  c->dGain5 = FurtherGain(std::max(h, -e));
  c->dGain6 = FurtherGain(std::max(e, h));
  if (IsFixedMatrix(c)) c->dGain5 = c->dGain6 = 0.0;
  if (c->iMode == kMatrixModePassive) {
    for (double& k : c->adCancel) k = 0.0;
    c->dGain5 = c->dGain6 = 0.0;
  }
}

// The weights of the tables C0..C6 for this group's targets: 1, k1..k4, G5, G6, after the width
// fades and the front layout's limit, which act on the targets only.
struct tTableWeights {
  double adWeight[7];
  double dFrontCancel;  // k3 (inverted set) or k4 before the front layout's limit
};

// The front layout (L, C, R) holds the cancellation toward the surrounds (k4; k3 for the inverted
// set) at its rest value, and has no further gains.
constexpr double kFrontLimit = kCancelAtRest;

tTableWeights WeighTables(const tMatrixDecoderCore* c) {
  const double* k = c->adCancel;
  const double phi = c->dWidthFade;
  double k3 = k[2], k4 = k[3], g5 = c->dGain5, g6 = c->dGain6;
  if (WidthFoldsToFront(c)) {
    k4 *= 1.0 - phi;
    g5 *= 1.0 - phi;
    g6 *= 1.0 - phi;
  } else if (WidthPullsToRear(c)) {
    k3 *= phi * phi;
    k4 *= phi * phi;
    g5 *= phi;
    g6 *= phi;
  }
  const bool inverted = IsInvertedSet(c);
  const double front = inverted ? k3 : k4;
  if (c->iLayout == kMatrixLayoutFront) {
    (inverted ? k3 : k4) = std::min(front, kFrontLimit);
    g5 = g6 = 0.0;
  }
  return {{1.0, k[0], k[1], k3, k4, g5, g6}, front};
}

// T = C0 + k1 C1 + k2 C2 + k3 C3 + k4 C4 + G5 C5 + G6 C6 of the run's table set.
void MixTargets(const tMatrixDecoderCore* c, const tTableWeights& weights, double* t) {
  const double(&table)[7][kMatrixCoefficients] = MATRIX_TABLE_SETS[c->iTableSet];
  for (int i = 0; i < kMatrixCoefficients; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 7; ++j) sum += weights.adWeight[j] * table[j][i];
    t[i] = Sat(sum);
  }
}

// What the front layout held back beyond three times the rest value strengthens the front pair.
constexpr double kFrontExcessStart = 0.20884110084;  // 3 kCancelAtRest
constexpr double kFrontExcessShare = 0.185;

void AddFrontExcess(double frontCancel, double* t) {
  const double excess = frontCancel - kFrontExcessStart;
  if (excess > 0) {
    t[0] = Sat(t[0] + kFrontExcessShare * excess);
    t[5] = Sat(t[5] + kFrontExcessShare * excess);
  }
}

// Without a centre output the centre targets go to the front pair at -3 dB (in opposite phase on
// the right for the inverted set).
constexpr double kCentreFold = 0.707106781;

void FoldCentreIntoFront(bool inverted, double* t) {
  const double sign = inverted ? -1.0 : 1.0;
  t[0] = Sat(t[0] + kCentreFold * t[2]);
  t[1] = Sat(t[1] + kCentreFold * t[3]);
  t[4] = Sat(t[4] + sign * kCentreFold * t[2]);
  t[5] = Sat(t[5] + sign * kCentreFold * t[3]);
  t[2] = t[3] = 0.0;
}

// The inverted set on four outputs: the centre gain moves surround targets into the front pair.
void MoveSurroundsToFront(double g, double gRest, double* t) {
  t[0] = Sat(t[0] + g * t[6]);
  t[1] = Sat(t[1] + g * t[7]);
  t[4] = Sat(t[4] + g * t[8]);
  t[5] = Sat(t[5] + g * t[9]);
  for (int i = 6; i < 10; ++i) t[i] = Sat(t[i] * gRest);
}

// The centre gain: the front pair follows k3 beyond its rest value, the centre keeps g'.
constexpr double kCentreGainSpill = 0.271240572;

void ApplyCentreGain(double k3, double g, double gRest, double* t) {
  const double v = Sat((k3 - kCancelAtRest) * kCentreGainSpill * g);
  for (int i : {0, 1, 4, 5}) t[i] = Sat(t[i] + v);
  t[2] = Sat(t[2] * gRest);
  t[3] = Sat(t[3] * gRest);
}

// Widths that pull to the rear feed the front pair, less the centre, into the surrounds.
constexpr double kRearPullFront = 0.941559724;
constexpr double kRearPullCentre = 0.871668312;

void FeedFrontToRear(double phi, double* t) {
  t[6] = Sat(t[0] * kRearPullFront - t[2] * kRearPullCentre + t[6]);
  t[9] = Sat(t[5] * kRearPullFront - t[3] * kRearPullCentre + t[9]);
  t[7] = Sat(t[7] * phi);
  t[8] = Sat(t[8] * phi);
}

void FadeFront(double phi, double* t) {
  t[0] = Sat(t[0] * phi * phi);
  t[5] = Sat(t[5] * phi * phi);
  t[1] = Sat(t[1] * phi);
  t[4] = Sat(t[4] * phi);
  t[2] = Sat(t[2] * (2.0 - phi) * phi);
  t[3] = Sat(t[3] * (2.0 - phi) * phi);
}

// Widths that fold to the front add a third of the surround targets, by phi, to the front pair and
// fade the surrounds.
constexpr double kFrontFoldDivisor = 3.0;

void FoldRearIntoFront(double phi, double* t) {
  t[0] = Sat(t[0] + t[6] * phi / kFrontFoldDivisor);
  t[1] = Sat(t[1] + t[7] * phi / kFrontFoldDivisor);
  t[4] = Sat(t[4] + t[8] * phi / kFrontFoldDivisor);
  t[5] = Sat(t[5] + t[9] * phi / kFrontFoldDivisor);
  for (int i = 6; i < 10; ++i) t[i] = Sat(t[i] * (1.0 - phi * phi));
}

// The centre gain and the width zones outside the pre-matrix shape the targets; k3 as weighed.
void ShapeByCentreAndWidth(const tMatrixDecoderCore* c, double k3, double* t) {
  const double phi = c->dWidthFade, g = c->dCentreGain, gRest = c->dCentreRest;
  if (c->iCentreIndex == 0 && !WidthPullsToRear(c) && !WidthFoldsToFront(c)) return;
  if (IsInvertedSet(c) && c->iLayout == kMatrixLayoutQuad) {
    MoveSurroundsToFront(g, gRest, t);
    return;
  }
  if (WidthPullsToRear(c)) FeedFrontToRear(phi, t);
  ApplyCentreGain(k3, g, gRest, t);
  if (WidthPullsToRear(c)) {
    FadeFront(phi, t);
  } else if (WidthFoldsToFront(c)) {
    FoldRearIntoFront(phi, t);
  }
}

// The targets of the next group's coefficients.
void MakeTargets(const tMatrixDecoderCore* c, double* t) {
  const tTableWeights weights = WeighTables(c);
  MixTargets(c, weights, t);
  if (c->iLayout == kMatrixLayoutFront) AddFrontExcess(weights.dFrontCancel, t);
  if (!(MATRIX_LAYOUT_PLANES[c->iLayout] & kMatrixCentre)) FoldCentreIntoFront(IsInvertedSet(c), t);
  ShapeByCentreAndWidth(c, weights.adWeight[3], t);
  if (c->iLayout == kMatrixLayoutFront) {
    for (int i = 6; i < 10; ++i) t[i] = 0.0;
  }
}

// The input balance: a strongly centred image (f at least kBalanceCentred) with a side steering
// beyond the dead zone tips the input gains toward the quieter side, down to a floor, and holds;
// otherwise they drift back together once the hold has run out.
constexpr double kBalanceCentred = 0.87515;
constexpr double kBalanceDeadZone = 8.4e-4;
constexpr double kBalanceFloor = 0.546576867;

void BalanceInputGains(tMatrixDecoderCore* c) {
  const tMatrixRate& rate = *c->pRate;
  const double step = rate.dBalanceStep;
  double* g = c->adInputGain;
  if (c->dSteerF >= kBalanceCentred) {
    if (c->dSteerE > kBalanceDeadZone && g[0] > kBalanceFloor) {
      g[0] = Sat(g[0] - step);
      g[1] = Sat(g[1] + step);
    } else if (c->dSteerE < -kBalanceDeadZone && g[1] > kBalanceFloor) {
      g[1] = Sat(g[1] - step);
      g[0] = Sat(g[0] + step);
    }
    c->iBalanceHold = rate.iBalanceHold;
  } else if (c->iBalanceHold > 0) {
    --c->iBalanceHold;
  } else {
    const double d = g[0] - g[1];
    if (std::fabs(d) <= 2.0 * step) {
      g[0] = g[1] = 0.5 * (g[0] + g[1]);
    } else {
      const double s = d > 0 ? step : -step;
      g[0] = Sat(g[0] - s);
      g[1] = Sat(g[1] + s);
    }
  }
}

}  // namespace

void RunMatrixDecoderSteering(tMatrixDecoderCore* c) {
  UpdateSteering(c);
  UpdateCancellation(c);
  UpdateRearBoost(c);
  UpdateFurtherGains(c);
  double t[kMatrixCoefficients];
  MakeTargets(c, t);
  // The coefficients reach the targets over the next group's frames.
  for (int i = 0; i < kMatrixCoefficients; ++i) {
    c->adIncrement[i] = Sat((t[i] - c->adMatrix[i]) * (1.0 / kMatrixGroupFrames));
  }
  if (!c->bResetGains) BalanceInputGains(c);
}

}  // namespace sysfx
