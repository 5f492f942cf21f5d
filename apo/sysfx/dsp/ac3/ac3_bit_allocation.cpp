#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

constexpr int kLowestOffset = -240;
constexpr int kHighestOffset = 16;
constexpr int kFirstProbe = -112;

// The larger of a and b plus the table's correction for their difference (no branch to mispredict).
int LogAdd(int a, int b) {
  int address = std::min(std::abs(a - b) >> 1, 255);
  return std::max(a, b) + AC3_LOG_ADD_TABLE[address];
}

int UpdateLowComp(int lc, int b0, int b1, int band) {
  if (band < 7) {
    if (b0 + 256 == b1) return 384;
    if (b0 > b1) return std::max(0, lc - 64);
    return lc;
  }
  if (band < 20) {
    if (b0 + 256 == b1) return 320;
    if (b0 > b1) return std::max(0, lc - 64);
    return lc;
  }
  return std::max(0, lc - 128);
}

}  // namespace

void ComputeAc3Mask(const uint8_t* pExp, int nEnd, const tAc3AllocationCodes& codes, tAc3Mask* m) {
  const int sdecay = AC3_SLOW_DECAY[codes.iSlowDecay], fdecay = AC3_FAST_DECAY[codes.iFastDecay];
  const int sgain = AC3_SLOW_GAIN[codes.iSlowGain], dbknee = AC3_DB_PER_BIT[codes.iDbPerBit];
  const int fgain = AC3_FAST_GAIN[codes.iFastGain];
  m->nEnd = nEnd;
  m->iFloor = AC3_FLOOR[codes.iFloor];
  for (int bin = 0; bin < nEnd; ++bin) m->aPsd[bin] = static_cast<int16_t>(3072 - (pExp[bin] << 7));

  int bndpsd[kAc3Bands], bandEnd[kAc3Bands];
  int bin = 0, band = AC3_MASK_TABLE[0], last;
  do {
    last = std::min(AC3_BAND_START[band] + AC3_BAND_SIZE[band], nEnd);
    bndpsd[band] = m->aPsd[bin];
    bandEnd[band] = last;
    bin = last;
    ++band;
  } while (nEnd > last);
  m->nBands = band;
  // A run starts at each band's start and where the power changes; every bin rewrites its run's
  // entry (no branch on the data, which would be mispredicted).
  int run = -1, length = 0, previousPsd = -1, previousBand = -1;
  for (bin = 0; bin < nEnd; ++bin) {
    const int psd = m->aPsd[bin], binBand = AC3_MASK_TABLE[bin];
    const int starts = (binBand != previousBand) | (psd != previousPsd);
    run += starts;
    length = 1 + length * (1 - starts);
    m->aRunStep[run] = static_cast<int16_t>((psd - m->iFloor) >> 5);
    m->aRunLength[run] = static_cast<uint8_t>(length);
    m->aRunBand[run] = static_cast<uint8_t>(binBand);
    previousPsd = psd;
    previousBand = binBand;
  }
  m->nRuns = run + 1;
  // The rest of each band's bins log-added in order: bin j of every band that has one in turn, as
  // the bands' chains are independent and so overlap (the bands only widen with their number).
  for (int j = 1, first = 0; j < AC3_BAND_SIZE[kAc3Bands - 1]; ++j) {
    while (first < m->nBands && AC3_BAND_SIZE[first] <= j) ++first;
    for (band = first; band < m->nBands; ++band) {
      const int k = AC3_BAND_START[band] + j;
      if (k < bandEnd[band]) bndpsd[band] = LogAdd(bndpsd[band], m->aPsd[k]);
    }
  }
  const int bndend = AC3_MASK_TABLE[nEnd - 1] + 1;
  auto lfeTail = [&](int b) { return bndend == 7 && b == 6; };

  int excite[kAc3Bands];
  int lc = UpdateLowComp(0, bndpsd[0], bndpsd[1], 0);
  excite[0] = bndpsd[0] - fgain - lc;
  lc = UpdateLowComp(lc, bndpsd[1], bndpsd[2], 1);
  excite[1] = bndpsd[1] - fgain - lc;
  int begin = 7, fast = 0, slow = 0;
  for (band = 2; band < 7; ++band) {
    if (!lfeTail(band)) lc = UpdateLowComp(lc, bndpsd[band], bndpsd[band + 1], band);
    fast = bndpsd[band] - fgain;
    slow = bndpsd[band] - sgain;
    excite[band] = fast - lc;
    if (!lfeTail(band) && bndpsd[band] <= bndpsd[band + 1]) {
      begin = band + 1;
      break;
    }
  }
  for (band = begin; band < std::min(bndend, 22); ++band) {
    if (!lfeTail(band)) lc = UpdateLowComp(lc, bndpsd[band], bndpsd[band + 1], band);
    fast = std::max(fast - fdecay, bndpsd[band] - fgain);
    slow = std::max(slow - sdecay, bndpsd[band] - sgain);
    excite[band] = std::max(fast - lc, slow);
  }
  for (band = 22; band < bndend; ++band) {
    fast = std::max(fast - fdecay, bndpsd[band] - fgain);
    slow = std::max(slow - sdecay, bndpsd[band] - sgain);
    excite[band] = std::max(fast, slow);
  }
  for (band = 0; band < bndend; ++band) {
    if (bndpsd[band] < dbknee) excite[band] += (dbknee - bndpsd[band]) >> 2;
    m->aMask[band] = static_cast<int16_t>(std::max<int>(excite[band], AC3_HEARING_THRESHOLD_48K[band]));
  }
}

namespace {

// Step 6: a band's masking level at snroffset, and the address in the bap table of a bin of power
// psd under it.
int BandLevel(const tAc3Mask& mask, int band, int snroffset, int floor) {
  int m = mask.aMask[band] - snroffset - floor;
  if (m < 0) m = 0;
  return (m & 0x1FE0) + floor;
}

int BapAddress(int psd, int level) { return std::clamp((psd - level) >> 5, 0, 63); }

// A bin at an address of the bap table adds this to a block's tally: the bits of an ungrouped
// mantissa in bits 0-19, or one to the count of bap 1, 2 or 4 mantissas (grouped over the whole
// block; at most 6 x 256 each) in the 14 bits from bit 20, 34 or 48. A run of bins then costs one
// multiply-add, and the tally stays in a register. The table is indexed by a run's step less its
// band's level steps plus kTallyBias (a run's step is -24..160, a level 0..255 steps), its entries
// clamped into the bap table's 0..63 as BapAddress does.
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

}  // namespace

void ComputeAc3Bap(const tAc3Mask& mask, int iOffset, int iFloorCode, uint8_t* pBap) {
  const int floor = AC3_FLOOR[iFloorCode];
  for (int band = 0, bin = 0; band < mask.nBands; ++band) {
    const int level = BandLevel(mask, band, 4 * iOffset, floor);
    const int last = std::min(AC3_BAND_START[band] + AC3_BAND_SIZE[band], mask.nEnd);
    for (; bin < last; ++bin) pBap[bin] = AC3_BAP_TABLE[BapAddress(mask.aPsd[bin], level)];
  }
}

int CountAc3MantissaBits(const tAc3BlockAllocation& block, int iOffset) {
  uint64_t tally = 0;
  for (int ch = 0; ch < block.nChannels; ++ch) {
    const tAc3Mask& mask = *block.apMask[ch];
    // (psd - level) >> 5 is the run's step less the level's steps: level - floor is a multiple of 32.
    int index[kAc3Bands];
    for (int band = 0; band < mask.nBands; ++band) {
      index[band] = kTallyBias - (BandLevel(mask, band, 4 * iOffset, mask.iFloor) - mask.iFloor) / 32;
    }
    for (int run = 0; run < mask.nRuns; ++run) {
      tally += mask.aRunLength[run] * kBinTally[mask.aRunStep[run] + index[mask.aRunBand[run]]];
    }
  }
  return TallyBits(tally);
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
