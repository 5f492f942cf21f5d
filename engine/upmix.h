// Stereo-to-surround up-mixer: an active matrix decoder in 32 frequency bands. A cosine-modulated
// filter bank splits left and right, the bands are gathered into 13 groups, each group is steered
// by where its sound sits (balance left/right, focus front/rear) through a 3 x 3 grid of mixing
// matrices, and every output is rebuilt by the synthesis bank. Double precision, slices of 32.
#pragma once

#include <cstdint>

#include "engine/engine_build.h"

namespace ENGINE_NS {

constexpr int kUpmixSlice = 32;    // samples per slice, and bands of the filter bank
constexpr int kUpmixTaps = 512;    // window taps: 8 for each of 64 phases
constexpr int kUpmixGroups = 13;   // band groups that are steered together
constexpr int kUpmixRing = 80;     // slices of dominance history
constexpr int kUpmixOutputCount = 7;
constexpr int kUpmixBlockFrames = 512;  // the planar stereo block UpmixProcess reads from

struct tUpmixParams {
  int32_t iSampleRate;
  int32_t iChannels;  // outputs, 3 to 7
  int32_t iMode;      // 1 music, 0 cinema
  float fCentreGain;  // music: gain of the centre output
  float fLeftGain;    // music: share of the front left fed to the left surround
  float fRightGain;   // music: share of the front right fed to the right surround
};
static_assert(sizeof(tUpmixParams) == 24);

// Output pointers, and the order of every per-output array of the state.
enum eUpmixOutput { kUpmixCentre = 0, kUpmixLeft, kUpmixRight, kUpmixSurroundLeft, kUpmixSurroundRight,
                    kUpmixBackLeft, kUpmixBackRight };
struct tUpmixOutputs {
  float* apOut[kUpmixOutputCount];
};

// Energies measured per group and broadband, in this order.
enum eUpmixEnergy { kEnergyLeft = 0, kEnergyRight, kEnergySum, kEnergyDifference };

// The analysis of one input channel.
struct tUpmixAnalysis {
  double adHistory[kUpmixTaps];       // ring of the last 16 slices of scaled input
  double adPartial[2 * kUpmixSlice];  // the slice's windowed partial sums
  double adFolded[kUpmixSlice];
  double adBand[kUpmixSlice];         // the slice's band values
};
enum eUpmixInput { kUpmixInputLeft = 0, kUpmixInputRight };

// The synthesis of one output.
struct tUpmixSynthesis {
  double adBand[kUpmixSlice];         // the slice's band values
  double adAccumulator[2 * kUpmixSlice];  // two halves taking turns (upmix_filter_bank.h)
  // Ring of the last 16 transformed slices (see upmix_filter_bank.h), each kept as the
  // differences and sums of its mirrored values, which is all the window reads.
  double adHistory[kUpmixTaps];
};

// The steering of one band group.
struct tUpmixGroup {
  double adBalanceSmooth[4];  // fastest, second, third, slowest
  double adFocusSmooth[4];
  double dBalance;            // this slice's direction
  double dFocus;
  double adSecond[4];         // second-stage energies (eUpmixEnergy)
  double adFirst[4];          // first-stage energies
};

// The caller provides it zeroed before the first UpmixSetup.
struct tUpmixState {
  tUpmixAnalysis aInput[2];                    // eUpmixInput order
  tUpmixSynthesis aOutput[kUpmixOutputCount];  // eUpmixOutput order
  int32_t iHistorySlot;              // slot of the current slice in every history ring

  int32_t iChannels;
  int32_t iSampleRate;
  int32_t iMode;
  float fCentreGain;     // music mode with 4 outputs: 0
  float fCentreOutGain;  // 1 in cinema mode, fCentreGain in music mode
  float fLeftGain;
  float fRightGain;

  // The rate's rows, kept per state so that set-ups at other rates never touch them.
  int32_t aiGroupSize[kUpmixGroups];         // bands per group, lowest first; 0 until set up
  double adThreshold[3][kUpmixGroups];       // fastest, second and third smoother thresholds

  double adGroupNew[kUpmixGroups];   // second-stage smoothing in effect (new, keep)
  double adGroupKeep[kUpmixGroups];
  double adSpeed[4][2];              // (new, keep) of the four steering smoothers
  int32_t aiDominantLeft[kUpmixRing];
  int32_t aiDominantRight[kUpmixRing];
  int32_t nDominantLeft;             // set flags in each ring
  int32_t nDominantRight;
  tUpmixGroup aGroup[kUpmixGroups];
  double adGrid[9][12];              // the steering grid for the channel count
  double adMatrix[kUpmixGroups][12];
  double dGroupFirstKeep;
  double dGroupFirstNew;
  int32_t iDominantIndex;
  double adWide[4];                  // broadband smoothed energies (eUpmixEnergy)
  double adWideSum[4];               // this slice's broadband sums
  double dWideBalance;
  double dWideFocus;
  double dWideNew;
  double dWideKeep;
  int32_t bLocked;                   // the dominance lock forces the fastest smoother
};

// Full set-up for the parameters; the filter-bank histories carry over. Result 0.
int UpmixSetup(tUpmixState* pState, const tUpmixParams* pParams);
// New gains and counts in flight; the steering state and the rate's rows stay. A mode or rate
// change needs UpmixSetup.
void UpmixUpdate(tUpmixState* pState, const tUpmixParams* pParams);
// One slice of 32 frames at iOffset (0, 32, .., 480) of a planar stereo block (512 left samples,
// then 512 right); writes 32 samples at iOffset of every output the channel count uses. A state
// no set-up has reached writes silence to every output given. Result 0; -1 when the call is
// refused (a null pointer, an offset outside the block), and then nothing is written.
int UpmixProcess(tUpmixState* pState, const float* pStereo, const tUpmixOutputs* pOutputs, int iOffset);
// The same on a planar stereo block of iBlockFrames frames (a multiple of 32) whose right plane
// starts iPlaneStride samples after the left (at least iBlockFrames); iOffset a slice of it.
int UpmixProcessPlanes(tUpmixState* pState, const float* pStereo, int iPlaneStride, int iBlockFrames,
                       const tUpmixOutputs* pOutputs, int iOffset);

}  // namespace ENGINE_NS
