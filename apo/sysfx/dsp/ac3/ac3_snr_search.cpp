// Step 6 of the bit allocation (the baps under a masking curve at an SNR offset) and the search
// for the largest offset whose mantissas fit a block.
#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

constexpr int kLowestOffset = -240;
constexpr int kHighestOffset = 16;
constexpr int kFirstProbe = -112;
constexpr int kSingleBinBands = 28;

// A bin at an address of the bap table adds this to a block's tally: the bits of an ungrouped
// mantissa in bits 0-19, or one to the count of bap 1, 2 or 4 mantissas (grouped over the whole
// block; at most 6 x 256 each) in the 14 bits from bit 20, 34 or 48. A run of bins then costs one
// multiply-add, and the tally stays in a register. The table is indexed by a run's step less its
// band's level steps plus kTallyBias (a run's step is -24..160, a level 0..255 steps), its entries
// clamped into the bap table's 0..63 as a bin's address is.
constexpr int kTallyShift[3] = {20, 34, 48};
constexpr int kTallyBias = 320;
const std::array<uint64_t, 512> kBinTally = [] {
  std::array<uint64_t, 512> tally{};
  for (int i = 0; i < 512; ++i) {
    const int bap = AC3_BAP_TABLE[std::clamp(i - kTallyBias, 0, 63)];
    const int group = bap == 1 ? 0 : bap == 2 ? 1 : bap == 4 ? 2 : -1;
    tally[i] = group < 0 ? AC3_MANTISSA_BITS[bap] : 1ull << kTallyShift[group];
  }
  return tally;
}();

int TallyBits(uint64_t tally) {
  auto count = [&](int group) { return static_cast<int>((tally >> kTallyShift[group]) & 0x3FFF); };
  const int plain = static_cast<int>(tally & 0xFFFFF);
  return plain + 5 * ((count(0) + 2) / 3) + 7 * ((count(1) + 2) / 3) + 7 * ((count(2) + 1) / 2);
}

// Step 6: a band's masking level at snroffset is ((max(0, mask - snroffset - floor) & 0x1FE0) + floor,
// a multiple of 32 steps above the floor, and a bin of power psd under it has the bap table address
// (psd - level) / 32 rounded down, clamped to 0..63, which is (psd - floor) / 32 rounded down less the
// level's steps. Each band's bias less its level's steps, eight bands to a register; the masks (a few
// thousand at most), the offset and the floor keep every difference well inside 16 bits.
void SetBandIndices(const tAc3Mask& mask, int snroffset, int floor, int bias, int16_t* pIndex) {
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(snroffset + floor));
  for (int band = 0; band < mask.nBands; band += 8) {
    __m128i m = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.aMask + band)), offset);
    m = _mm_srli_epi16(_mm_and_si128(_mm_max_epi16(m, _mm_setzero_si128()), _mm_set1_epi16(0x1FE0)), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pIndex + band), _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(bias)), m));
  }
}

}  // namespace

void ComputeAc3Bap(const tAc3Mask& mask, int iOffset, int iFloorCode, uint8_t* pBap) {
  const int floor = AC3_FLOOR[iFloorCode];
  int16_t index[kAc3Bands + 6];  // less each band's level steps
  SetBandIndices(mask, 4 * iOffset, floor, 0, index);
  // Each run's bap goes to the 24 bytes from its first bin and the next run overwrites what lies past
  // it (no band, so no run, is longer than 24 bins): no loop over a run's bins.
  uint8_t bap[256 + 24];
  for (int run = 0, bin = 0; run < mask.nRuns; ++run) {
    const int address = std::clamp(((mask.aRunPsd[run] - floor) >> 5) + index[mask.aRunBand[run]], 0, 63);
    const uint64_t bytes = AC3_BAP_TABLE[address] * 0x0101010101010101ull;
    for (int i = 0; i < 24; i += 8) std::memcpy(bap + bin + i, &bytes, 8);
    bin += mask.aRunLength[run];
  }
  std::memcpy(pBap, bap, static_cast<size_t>(mask.nEnd));
}

int CountAc3MantissaBits(const tAc3BlockAllocation& block, int iOffset) {
  // Two tallies for the runs in turn, so that their sums overlap.
  uint64_t tally[2] = {};
  for (int ch = 0; ch < block.nChannels; ++ch) {
    const tAc3Mask& mask = *block.apMask[ch];
    int16_t index[kAc3Bands + 6];
    SetBandIndices(mask, 4 * iOffset, mask.iFloor, kTallyBias, index);
    // The bands of one bin (0..27) are one run each, the first runs: their table indices eight at a
    // time, and no length to multiply by.
    const int single = std::min(mask.nBands, kSingleBinBands);
    int16_t address[kSingleBinBands + 4];
    for (int band = 0; band < single; band += 8) {
      const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.aRunStep + band));
      const __m128i offset = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + band));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(address + band), _mm_add_epi16(step, offset));
    }
    int run = 0;
    for (; run + 2 <= single; run += 2) tally[0] += kBinTally[address[run]], tally[1] += kBinTally[address[run + 1]];
    for (; run + 2 <= mask.nRuns; run += 2) {
      tally[0] += mask.aRunLength[run] * kBinTally[mask.aRunStep[run] + index[mask.aRunBand[run]]];
      tally[1] += mask.aRunLength[run + 1] * kBinTally[mask.aRunStep[run + 1] + index[mask.aRunBand[run + 1]]];
    }
    if (run < mask.nRuns) tally[0] += mask.aRunLength[run] * kBinTally[mask.aRunStep[run] + index[mask.aRunBand[run]]];
  }
  return TallyBits(tally[0] + tally[1]);
}

void ClearAc3Allocation(const tAc3BlockAllocation& block) {
  for (int ch = 0; ch < block.nChannels; ++ch) std::memset(block.apBap[ch], 0, 256);
}

tAc3SnrOffset SetAc3SnrOffset(int iOffset) {
  return {(iOffset - kLowestOffset) / 16, (iOffset - kLowestOffset) % 16};
}

tAc3SnrOffset SearchAc3SnrOffset(const tAc3BlockAllocation& block, int nBudget, int* pMantissaBits) {
  int lower, upper, probe, best = kLowestOffset, bestBits = 0;
  const int first = CountAc3MantissaBits(block, kFirstProbe);
  if (first <= nBudget) {
    lower = best = kFirstProbe;
    bestBits = first;
    upper = kHighestOffset;
    probe = -48;
  } else {
    lower = kLowestOffset;
    upper = kFirstProbe;
    probe = -176;
  }
  for (int i = 0; i < 7 && upper - lower > 1; ++i) {
    const int bits = CountAc3MantissaBits(block, probe);
    if (bits <= nBudget) {
      lower = best = probe;
      bestBits = bits;
    } else {
      upper = probe;
    }
    probe = (lower + upper) / 2;
    if (probe == lower) probe = lower + 1;
    if (probe == upper) probe = upper - 1;
  }
  if (best == kLowestOffset) {
    ClearAc3Allocation(block);
    *pMantissaBits = 0;
    return {0, 0};
  }
  for (int ch = 0; ch < block.nChannels; ++ch) {
    ComputeAc3Bap(*block.apMask[ch], best, kAc3AllocationCodes.iFloor, block.apBap[ch]);
  }
  *pMantissaBits = bestBits;
  return SetAc3SnrOffset(best);
}

}  // namespace sysfx
