/*
 * Builds the tables for a 512-point forward transform, then runs that transform in place. The
 * bit-reversal swaps reorder the data first, one radix-4 pass does the first two stages, and each
 * later stage reads its own stretch of the twiddle table. InitVirtualSpeakerFftTables must run
 * before any transform, and it also fills the rotation table the speaker uses to pack blocks.
 */
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker_fft.h"

#include <cmath>
#include <utility>

namespace sysfx {

void InitVirtualSpeakerFftTables(tVsFftTables* pTables) {
  for (int half = 4; half < kVsFftPoints; half *= 2) {
    for (int k = 0; k < half; ++k) {
      // For half h, the angle is -pi k / h. The stages take 4 + 8 + ... + 256 = 508 entries, and
      // each starts at h - 4 because the earlier stages fill exactly that many: 4 at 0, 8 at 4, 16
      // at 12.
      const double angle = -2.0 * M_PI * (k * (kVsFftPoints / (2 * half))) / kVsFftPoints;
      pTables->afTwiddleRe[half - 4 + k] = static_cast<float>(std::cos(angle));
      pTables->afTwiddleIm[half - 4 + k] = static_cast<float>(std::sin(angle));
    }
  }
  int swaps = 0;
  for (int i = 0; i < kVsFftPoints; ++i) {
    int reversed = 0;
    // Nine bits, since 512 = 2^9.
    for (int bit = 0; bit < 9; ++bit) reversed |= ((i >> bit) & 1) << (8 - bit);
    // Keeping only i < reversed swaps each pair once. The 32 indices that read the same reversed
    // stay put, leaving (512 - 32) / 2 = 240 pairs, which fills awSwap exactly.
    if (i < reversed) {
      pTables->awSwap[swaps][0] = static_cast<uint16_t>(i);
      pTables->awSwap[swaps][1] = static_cast<uint16_t>(reversed);
      ++swaps;
    }
  }
  // There are 513 entries, up to n = 512, because callers read w[512 - n] at n = 0.
  for (int n = 0; n <= kVsFftPoints; ++n) {
    pTables->afRotation[n] = static_cast<float>(std::sin(M_PI * n / 1024.0) / std::sqrt(2.0));
  }
}

namespace {

// One stage's butterflies of a group: top += w bottom, bottom = top - w bottom.
void Butterflies(float* __restrict topRe, float* __restrict topIm, float* __restrict bottomRe,
                 float* __restrict bottomIm, const float* __restrict wr, const float* __restrict wi, int half) {
  for (int k = 0; k < half; ++k) {
    const float tr = bottomRe[k] * wr[k] - bottomIm[k] * wi[k];
    const float ti = bottomRe[k] * wi[k] + bottomIm[k] * wr[k];
    bottomRe[k] = topRe[k] - tr;
    bottomIm[k] = topIm[k] - ti;
    topRe[k] += tr;
    topIm[k] += ti;
  }
}

}  // namespace

void VirtualSpeakerFft512(const tVsFftTables* pTables, tVsSpectrum* pData) {
  float* __restrict re = pData->re;
  float* __restrict im = pData->im;
  // With the input reordered first, the butterflies leave the bins in natural order.
  for (const auto& pair : pTables->awSwap) {
    std::swap(re[pair[0]], re[pair[1]]);
    std::swap(im[pair[0]], im[pair[1]]);
  }
  // The first two stages have the trivial twiddles 1 and -j: one radix-4 pass.
  for (int g = 0; g < kVsFftPoints; g += 4) {
    // a and b are the half-1 butterfly of g and g + 1; c and d are the same for g + 2 and g + 3.
    const float ar = re[g] + re[g + 1], ai = im[g] + im[g + 1];
    const float br = re[g] - re[g + 1], bi = im[g] - im[g + 1];
    const float cr = re[g + 2] + re[g + 3], ci = im[g + 2] + im[g + 3];
    const float dr = re[g + 2] - re[g + 3], di = im[g + 2] - im[g + 3];
    re[g] = ar + cr, im[g] = ai + ci;
    re[g + 2] = ar - cr, im[g + 2] = ai - ci;
    re[g + 1] = br + di, im[g + 1] = bi - dr;  // b + (-j) d
    re[g + 3] = br - di, im[g + 3] = bi + dr;
  }
  // The stage of half h combines groups of 2h with twiddles e^(-j pi k / h) for k < h.
  for (int half = 4; half < kVsFftPoints; half *= 2) {
    for (int g = 0; g < kVsFftPoints; g += 2 * half) {
      Butterflies(re + g, im + g, re + g + half, im + g + half, pTables->afTwiddleRe + half - 4,
                  pTables->afTwiddleIm + half - 4, half);
    }
  }
}

}  // namespace sysfx
