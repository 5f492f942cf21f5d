#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"

#include <algorithm>
#include <cstdlib>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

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

}  // namespace sysfx
