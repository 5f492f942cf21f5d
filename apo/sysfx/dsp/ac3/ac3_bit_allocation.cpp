#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

// The larger of a and b plus the table's correction for their difference (no branch to mispredict).
int LogAdd(int a, int b) {
  int address = std::min(std::abs(a - b) >> 1, 255);
  return std::max(a, b) + AC3_LOG_ADD_TABLE[address];
}

// max(0, x) as a mask, so that the compiler cannot make a branch of it.
int NotBelowZero(int x) { return x & ~(x >> 31); }

// Masks, not branches: the band powers decide and would be mispredicted (gcc branches on the
// plain conditions).
int UpdateLowComp(int lc, int b0, int b1, int band) {
  if (band >= 20) return NotBelowZero(lc - 128);
  const int fall = -static_cast<int>(b0 > b1), rise = -static_cast<int>(b0 + 256 == b1);
  const int next = (NotBelowZero(lc - 64) & fall) | (lc & ~fall);
  return ((band < 7 ? 384 : 320) & rise) | (next & ~rise);
}

// Consecutive bands of one width.
struct tWidthGroup {
  int first, last, width;  // bands first..last-1
};

struct tWidthGroups {
  tWidthGroup aGroup[kAc3Bands];
  int nGroups;
};

const tWidthGroups kWidthGroups = [] {
  tWidthGroups groups{};
  int& n = groups.nGroups;
  for (int band = 0; band < kAc3Bands; ++band) {
    if (n == 0 || AC3_BAND_SIZE[band] != groups.aGroup[n - 1].width) groups.aGroup[n++] = {band, band, AC3_BAND_SIZE[band]};
    groups.aGroup[n - 1].last = band + 1;
  }
  return groups;
}();

// A bit per bin that starts a band.
const std::array<uint64_t, 4> kBandStarts = [] {
  std::array<uint64_t, 4> bits{};
  for (int band = 0; band < kAc3Bands; ++band) bits[AC3_BAND_START[band] / 64] |= 1ull << (AC3_BAND_START[band] % 64);
  return bits;
}();

// The bins that start a run: a band's start, or an exponent other than the bin before's (sixteen
// compared at a time).
void FindRunStarts(const uint8_t* pExp, int nEnd, uint64_t* pStarts) {
  uint8_t exps[1 + 256 + 16] = {};
  exps[0] = 0xFF;  // bin 0 starts band 0 anyway
  std::memcpy(exps + 1, pExp, static_cast<size_t>(nEnd));
  for (int w = 0; w < 4; ++w) pStarts[w] = kBandStarts[static_cast<size_t>(w)];
  for (int k = 0; k < nEnd; k += 16) {
    const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exps + 1 + k));
    const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exps + k));
    const uint64_t changed = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(current, previous))) & 0xFFFF;
    pStarts[k / 64] |= changed << (k % 64);
  }
  for (int w = 0; w < 4; ++w) {
    const int bins = std::clamp(nEnd - 64 * w, 0, 64);
    pStarts[w] &= bins == 64 ? ~0ull : (1ull << bins) - 1;
  }
}

}  // namespace

void ComputeAc3Mask(const uint8_t* pExp, int nEnd, const tAc3AllocationCodes& codes, tAc3Mask* m) {
  const int sdecay = AC3_SLOW_DECAY[codes.iSlowDecay], fdecay = AC3_FAST_DECAY[codes.iFastDecay];
  const int sgain = AC3_SLOW_GAIN[codes.iSlowGain], dbknee = AC3_DB_PER_BIT[codes.iDbPerBit];
  const int fgain = AC3_FAST_GAIN[codes.iFastGain];
  m->nEnd = nEnd;
  m->iFloor = AC3_FLOOR[codes.iFloor];
  int psd[256];
  for (int bin = 0; bin < nEnd; ++bin) psd[bin] = 3072 - (pExp[bin] << 7);

  uint64_t starts[4];
  FindRunStarts(pExp, nEnd, starts);
  // The starts first, in a loop of their own (gcc split a loop doing all the filling into one per
  // array, each going through the bits again).
  uint8_t runStart[257];
  int nRuns = 0;
  for (int w = 0; w < 4; ++w) {
    for (uint64_t bits = starts[w]; bits != 0; bits &= bits - 1) runStart[nRuns++] = static_cast<uint8_t>(64 * w + std::countr_zero(bits));
  }
  runStart[nRuns] = static_cast<uint8_t>(nEnd);
  m->nRuns = nRuns;
  for (int run = 0; run < nRuns; ++run) {
    const int start = runStart[run];
    m->aRunPsd[run] = static_cast<int16_t>(psd[start]);
    m->aRunStep[run] = static_cast<int16_t>((psd[start] - m->iFloor) >> 5);
    m->aRunLength[run] = static_cast<uint8_t>(runStart[run + 1] - start);
    m->aRunBand[run] = AC3_MASK_TABLE[start];
  }

  const int nBands = AC3_MASK_TABLE[nEnd - 1] + 1;
  m->nBands = nBands;
  int bndpsd[kAc3Bands];
  for (int band = 0; band < nBands; ++band) bndpsd[band] = psd[AC3_BAND_START[band]];
  // The rest of each band's bins log-added in order, a group of bands of one width bin j of each in
  // turn, as the bands' chains are independent and so overlap; the band nEnd cuts short, if any, last.
  for (int group = 0; group < kWidthGroups.nGroups; ++group) {
    const tWidthGroup& g = kWidthGroups.aGroup[group];
    if (g.width <= 1 || g.first >= nBands) continue;
    const int last = std::min(g.last, nBands);
    int whole = last;
    if (whole > g.first && AC3_BAND_START[whole - 1] + g.width > nEnd) --whole;
    for (int j = 1; j < g.width; ++j) {
      for (int band = g.first; band < whole; ++band) bndpsd[band] = LogAdd(bndpsd[band], psd[AC3_BAND_START[band] + j]);
    }
    for (int band = std::max(whole, g.first); band < last; ++band) {
      for (int k = AC3_BAND_START[band] + 1; k < nEnd; ++k) bndpsd[band] = LogAdd(bndpsd[band], psd[k]);
    }
  }
  const int bndend = nBands;
  auto lfeTail = [&](int b) { return bndend == 7 && b == 6; };

  int band = 0;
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
    excite[band] += NotBelowZero(dbknee - bndpsd[band]) >> 2;
    m->aMask[band] = static_cast<int16_t>(std::max<int>(excite[band], AC3_HEARING_THRESHOLD_48K[band]));
  }
  std::fill(m->aMask + bndend, std::end(m->aMask), 0);
}

}  // namespace sysfx
