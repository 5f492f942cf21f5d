// The matrix decoder's core: groups of 8 frames in an arithmetic that imitates a 16-bit
// fixed-point machine (every value saturated to -1..0.999969), driven through a command block.
// The front part of a group filters the pair for detection, delays it by 5 ms and applies the
// output matrix; the steering part turns the detection envelopes into the next group's matrix.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/matrix_decoder_config.h"

namespace sysfx {

constexpr int kMatrixGroupFrames = 8;
constexpr int kMatrixPlanes = 8;  // L, C, R, Ls, Rs, (empty), Lb, Rb
enum eMatrixPlane : int32_t {
  kPlaneL = 0, kPlaneC, kPlaneR, kPlaneLs, kPlaneRs, kPlaneEmpty, kPlaneLb, kPlaneRb,
};
constexpr int kMatrixRing = 2048;
constexpr int32_t kMatrixInitialisedMarker = 2097;
constexpr int kMatrixRates = 8;
constexpr int kMatrixCoefficients = 10;  // aL, bL, aC, bC, aR, bR, aLs, bLs, aRs, bRs

enum eMatrixCommand : int16_t { kMatrixCommandReset = 0, kMatrixCommandRun = 10 };

// Constants of one sample rate.
struct tMatrixRate {
  int32_t iRate;           // Hz
  int32_t iDelay;          // ring entries between write and read (two per frame)
  int32_t iBalanceHold;    // groups
  double dBalanceStep;     // per group
  double dEnvelopeNew;     // u
  double dEnvelopeKeep;    // t = 1 - u
  double dSteerNew;        // 1 - sigma
  double dSteerKeep;       // sigma = e^(-3200 / rate)
  double adBand1[5];       // a1, a2, b0, b1, b2
  double adBand2[5];
  double adRearLowPass[5];
  double adFirstOrder[3];  // c0, c1, c2: y = -c0 y[n-1] + c1 x + c2 x[n-1]
};
extern const tMatrixRate MATRIX_RATES[kMatrixRates];

// The steering's coefficient tables C0..C6 of the four table sets.
extern const double MATRIX_TABLE_SETS[4][7][kMatrixCoefficients];

enum eMatrixRearFilter : int32_t { kRearNone = 0, kRearLowPass, kRearFirstOrder };

constexpr uint8_t MatrixPlaneBit(int32_t plane) { return static_cast<uint8_t>(1u << plane); }
constexpr uint8_t kMatrixFrontPair = MatrixPlaneBit(kPlaneL) | MatrixPlaneBit(kPlaneR);
constexpr uint8_t kMatrixCentre = MatrixPlaneBit(kPlaneC);
constexpr uint8_t kMatrixSurroundPair = MatrixPlaneBit(kPlaneLs) | MatrixPlaneBit(kPlaneRs);

// The planes each layout code writes, by eMatrixLayout.
inline constexpr uint8_t MATRIX_LAYOUT_PLANES[kMatrixLayoutCodes] = {
    kMatrixFrontPair,
    kMatrixCentre,
    kMatrixFrontPair,
    kMatrixFrontPair | kMatrixCentre,
    kMatrixFrontPair | MatrixPlaneBit(kPlaneLs),
    kMatrixFrontPair | kMatrixCentre | MatrixPlaneBit(kPlaneLs),
    kMatrixFrontPair | kMatrixSurroundPair,
    kMatrixFrontPair | kMatrixCentre | kMatrixSurroundPair,
    kMatrixFrontPair | kMatrixCentre | kMatrixSurroundPair | MatrixPlaneBit(kPlaneLb),
    kMatrixFrontPair | kMatrixCentre | kMatrixSurroundPair | MatrixPlaneBit(kPlaneLb) | MatrixPlaneBit(kPlaneRb),
};

// The steering's table sets, MATRIX_TABLE_SETS.
enum eMatrixTableSet : int32_t {
  kTableSetMonoSurround = 0,    // both surrounds carry the same difference signal
  kTableSetStereoSurround = 1,
  kTableSetFixedMatrix = 2,     // as set 1, but a source steered to one side stays in its surround
  kTableSetInverted = 3,        // the centre taken from the pair's difference
};

// Second-order section state: x[n-1], x[n-2], y[n-1], y[n-2].
struct tMatrixSection {
  double adState[4];
};

struct tMatrixDecoderCore {
  int32_t iMarker;
  // The unpacked configuration of the current run.
  int32_t iRateIndex;
  int32_t iMode;         // eMatrixMode
  int32_t iLayout;       // eMatrixLayout
  int32_t iOutputs;      // 6, 7 or 8: how the rear outputs are formed
  int32_t iWidth;        // 0..14
  int32_t iPreMatrix;    // 0..6, 3 is the identity
  double dWidthFade;     // phi
  int32_t iCentreIndex;  // 0..7
  double dCentreGain;    // g
  double dCentreRest;    // g'
  double dOutputGain;
  int32_t bRsInvert;
  int32_t iRearFilter;   // in effect for this run
  // Switches a mode may keep from the previous run.
  int32_t bResetGains;
  int32_t iModeRearFilter;
  int32_t iTableSet;     // eMatrixTableSet
  const tMatrixRate* pRate;

  double adInputGain[2];
  double adCancel[4];    // k1..k4
  double adEnvelope[4];  // E1..E4
  double dSteerE;
  double dSteerF;
  double dRearBoost;
  double dRearSideScale;  // the rear boost's factors for Ls, Rs and for the back outputs
  double dRearBackScale;
  double dGain5;
  double dGain6;
  int32_t iBalanceHold;
  double adMatrix[kMatrixCoefficients];
  double adIncrement[kMatrixCoefficients];
  double adRing[kMatrixRing];
  int32_t iRingPosition;
  tMatrixSection aBand[2][2];  // [left, right][first, second section]
  tMatrixSection rearLowPass;
  double adFirstOrder[4][2];   // Ls, Rs, Lb, Rb: x[n-1], y[n-1]
};

// What the run's set-up means to the front part and the steering. The width index has three zones:
// 0..3 pull the image toward the surrounds, 4..10 only set the pre-matrix, 11..14 fold the
// surrounds into the front.
constexpr int32_t kMatrixWidthPreMatrixFirst = 4;
constexpr int32_t kMatrixWidthPreMatrixLast = 10;
inline bool WidthPullsToRear(const tMatrixDecoderCore* c) { return c->iWidth < kMatrixWidthPreMatrixFirst; }
inline bool WidthFoldsToFront(const tMatrixDecoderCore* c) { return c->iWidth > kMatrixWidthPreMatrixLast; }
inline bool IsInvertedSet(const tMatrixDecoderCore* c) { return c->iTableSet == kTableSetInverted; }
inline bool IsFixedMatrix(const tMatrixDecoderCore* c) { return c->iTableSet == kTableSetFixedMatrix; }

// The run record of command 10: planes of doubles with their strides in samples.
struct tMatrixDecoderRun {
  double* const* ppIn;         // eight planes; the core reads L from plane 0 and R from plane 2
  const int16_t* pInStride;
  double* const* ppOut;        // eight planes in eMatrixPlane order
  const int16_t* pOutStride;
  // Word 1: bits 0-4 layout, 5-11 mode, 12-14 rate index; of the first two the core reads bits 0-3
  // and 5-8, which hold every code it has.
  uint16_t wControl1;
  uint16_t wControl2;          // bits 0-2 flag B, 3 flag A, 4-7 param B, 8-11 param A, 12 side pair
  double dOutputGain;
  int16_t nGroups;
};

struct tMatrixDecoderControl {
  int16_t iCommand;
  int16_t iStatus;
  tMatrixDecoderRun* pRun;
};

struct tMatrixDecoderResult {
  int16_t iCode;
  int16_t iStatus;
  tMatrixDecoderRun* pRun;  // the run record for command 10, else NULL
};

// Command 0 clears the marker, so the next run starts from a cleared state: {1, 0}. Command 10
// runs every group of the run record: {0x200, the control block's status}. Anything else, or a run
// without its record, planes or positive strides: {-1, -1}.
void MatrixDecoderCommand(tMatrixDecoderCore* pCore, tMatrixDecoderResult* pResult,
                          const tMatrixDecoderControl* pControl);

// The three stages of a run, for the command and the tests.
void InitMatrixDecoderRun(tMatrixDecoderCore* pCore, const tMatrixDecoderRun* pRun);
void RunMatrixDecoderFront(tMatrixDecoderCore* pCore, const tMatrixDecoderRun* pRun, int group);
void RunMatrixDecoderSteering(tMatrixDecoderCore* pCore);

}  // namespace sysfx
