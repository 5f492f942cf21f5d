/*
 * Counts a coherent-acoustics frame's bits and spends the room that is left on allocation indices,
 * greedily. The count adds each coded subband's index cost and its transient and prediction flags
 * to a fixed part. The allocation resets every index, then keeps raising the subband with the
 * largest remaining measure. After each raise it shrinks that measure and updates the total step
 * by step. It stops at the limit, at the step cap, or when no subband has room left.
 */
#include "apo/sysfx/dsp/ca/ca_allocation.h"

#include <algorithm>

namespace sysfx {

namespace {

constexpr int kFixedBits = 2875;  // header, side information, LFE, vector bands and syncs
constexpr int kTransientBits = 7;
constexpr int kPredictionBits = 12;
// The sync-word re-pack may switch one more subband to transient mode: leave room for it.
constexpr int kAllocationLimit = kCaFrameBits - 15 - kTransientBits;  // 16226
constexpr int kMaxSteps = 1000;
constexpr int kStartAbits[4] = {9, 7, 6, 2};
constexpr int kCost[8] = {0, 28, 40, 48, 52, 60, 68, 76};
constexpr double kStepFactor[8] = {0.0883883461, 0.353553385, 0.5, 0.707106769, 0.5, 0.5, 0.5, 0.707106769};

}  // namespace

// Indices 0..7 read the table; above that, the cost grows by 16 bits per index, so a = 10 costs
// 112.
int CaAllocationCost(int a) { return a < 8 ? kCost[a] : 16 * (a - 3); }

int CountCaFrameBits(const tCaEncoder& e) {
  int total = kFixedBits;
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      const tCaSubband& s = e.aaSubband[ch][sb];
      total += CaAllocationCost(s.nAbits) + (s.bTransient ? kTransientBits : 0) +
               (s.bPredicted ? kPredictionBits : 0);
    }
  }
  return total;
}

int AllocateCaBits(tCaEncoder* e) {
  double measure[kCaCodedSubbands][kCaFullChannels];
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      e->aaSubband[ch][sb].nAbits = static_cast<uint8_t>(sb < 4 ? kStartAbits[sb] : 1);
      measure[sb][ch] = e->aaSubband[ch][sb].fMeasure;
    }
  }
  int total = CountCaFrameBits(*e);
  for (int steps = 0; total < kAllocationLimit && steps < kMaxSteps; ++steps) {
    // The raises get smaller as the total nears the limit: up to four index steps below 10000
    // bits, and one step from 14000 on.
    const int size = total < 10000 ? 4 : total < 12000 ? 3 : total < 14000 ? 2 : 1;
    int bestSb = 0, bestCh = 0;
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      for (int ch = 0; ch < kCaFullChannels; ++ch) {
        // The comparison is strict, so ties keep the first subband scanned: the lowest subband,
        // then the lowest channel.
        if (measure[sb][ch] > measure[bestSb][bestCh]) bestSb = sb, bestCh = ch;
      }
    }
    if (measure[bestSb][bestCh] < 0.0) break;  // every subband is full
    tCaSubband& s = e->aaSubband[bestCh][bestSb];
    for (int i = 0; i < size && s.nAbits < kCaMaxAbits; ++i) {
      const int a = s.nAbits;
      total += CaAllocationCost(a + 1) - CaAllocationCost(a);
      measure[bestSb][bestCh] *= a < 8 ? kStepFactor[a] : 0.25;
      ++s.nAbits;
    }
    // A subband at the maximum is marked -1, which ends the loop at the test above once every
    // subband is marked.
    if (s.nAbits >= kCaMaxAbits) measure[bestSb][bestCh] = -1.0;
  }
  return total;
}

}  // namespace sysfx
