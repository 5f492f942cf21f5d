// The virtual speaker's 512-point complex transform (radix 2, decimation in time, unscaled) and
// the rotation table that makes one complex block of two real ones. Spectra keep their real and
// imaginary parts apart, so every loop over bins runs on vectors.
#pragma once

#include <cstdint>

namespace sysfx {

constexpr int kVsFftPoints = 512;
constexpr int kVsFftSwaps = 240;  // index pairs the 9-bit reversal exchanges

// Aligned to 16 bytes, as the real-time allocator hands memory out, so an owner may take an engine
// from it.
struct tVsSpectrum {
  alignas(16) float re[kVsFftPoints];
  alignas(16) float im[kVsFftPoints];
};

struct tVsFftTables {
  // e^(-2 pi j k / 512) for the stages of half-size 4..256, stage by stage (k in steps of
  // 256 / half): the stage of half-size h starts at entry h - 4.
  alignas(16) float afTwiddleRe[kVsFftPoints - 4];
  alignas(16) float afTwiddleIm[kVsFftPoints - 4];
  uint16_t awSwap[kVsFftSwaps][2];
  // w[n] = sin(pi n / 1024) / sqrt 2, n = 0..512: w[512 - n] + j w[n] is e^(j pi n / 1024) / sqrt 2.
  float afRotation[kVsFftPoints + 1];
};

void InitVirtualSpeakerFftTables(tVsFftTables* pTables);

// Forward transform in place: bit-reversal swaps, then nine butterfly stages.
void VirtualSpeakerFft512(const tVsFftTables* pTables, tVsSpectrum* pData);

}  // namespace sysfx
