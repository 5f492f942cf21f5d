// The A/52 parametric bit allocation (integer arithmetic, exactly as a decoder runs it) and the
// search for the largest SNR offset whose mantissas fit a block's budget.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ac3/ac3_constants.h"

namespace sysfx {

// The allocation parameters this encoder sends: sdcycod 2, fdcycod 1, sgaincod 1, dbpbcod 2,
// floorcod 7, fgaincod 4 for every channel.
struct tAc3AllocationCodes {
  int iSlowDecay = 2, iFastDecay = 1, iSlowGain = 1, iDbPerBit = 2, iFloor = 7, iFastGain = 4;
};
inline constexpr tAc3AllocationCodes kAc3AllocationCodes{};

// What the SNR offset does not change: the bands' masking curve and the bins' power. Bins of equal
// power next to each other in a band get the same bap, so the allocation works on such runs.
struct tAc3Mask {
  int16_t aMask[kAc3Bands + 6];  // room for whole registers of eight bands
  int nEnd;
  int nBands;               // bands holding bins 0..nEnd-1
  int iFloor;               // the floor of the codes the mask was made with
  int nRuns;
  int16_t aRunPsd[256];     // per run: its bins' power,
  int16_t aRunStep[256];    // (power - floor) / 32 rounded down (their bap table address before their
                            // band's level steps are taken off),
  uint8_t aRunLength[256];  // their number
  uint8_t aRunBand[256];    // and their band
};

// Steps 1 to 4 of the allocation for one channel's decoded exponents (bins 0..nEnd-1).
void ComputeAc3Mask(const uint8_t* pExp, int nEnd, const tAc3AllocationCodes& codes, tAc3Mask* pMask);
// Step 6: bap per bin at snroffset = 4 v (v = 16 csnroffst + fsnroffst - 240).
void ComputeAc3Bap(const tAc3Mask& mask, int iOffset, int iFloorCode, uint8_t* pBap);

// The block's channels as the search sees them.
struct tAc3BlockAllocation {
  const tAc3Mask* apMask[kAc3MaxChannels];
  uint8_t* apBap[kAc3MaxChannels];
  int nChannels;
};

// The mantissa bits the block's baps at iOffset would take, the grouped baps 1, 2 and 4 counted over
// all its channels together; the baps in place stay as they are.
int CountAc3MantissaBits(const tAc3BlockAllocation& block, int iOffset);
void ClearAc3Allocation(const tAc3BlockAllocation& block);

// The SNR offset a block sends: v in -240..16 as coarse (v + 240) / 16 and fine (v + 240) % 16.
struct tAc3SnrOffset {
  int iCoarse;
  int iFine;
};

tAc3SnrOffset SetAc3SnrOffset(int iOffset);

// Bisects for the largest offset whose mantissas fit nBudget bits, at most nine bit counts, and
// leaves the chosen baps in place; with none fitting, no mantissa bits and offset 0/0.
tAc3SnrOffset SearchAc3SnrOffset(const tAc3BlockAllocation& block, int nBudget, int* pMantissaBits);

}  // namespace sysfx
