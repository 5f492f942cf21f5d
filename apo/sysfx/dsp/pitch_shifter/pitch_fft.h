// The pitch shifter's transform: 2048 real points through 1024 complex points, radix 4 on base-4
// digit-reversed input, in 16-bit arithmetic that saturates every butterfly sum and difference.
// Forward: each radix-4 stage scales by 1/4 and the real split by 1/2, so the result is the DFT
// divided by 2048. Inverse: unscaled, so it undoes the forward transform.
#pragma once

#include <cstdint>

#include <windows.h>

namespace sysfx {

constexpr int kPitchFftPoints = 1024;  // complex
constexpr int kPitchFftStages = 5;
constexpr int kPitchRealPoints = 2 * kPitchFftPoints;
constexpr int kPitchBins = kPitchFftPoints + 1;

struct tQ15Complex {
  int16_t re, im;
};

struct tPitchFft {
  int32_t iSize;    // complex points
  int32_t iStages;  // radix-4 stages
  int32_t bReal;    // set: real transforms of twice the size
  tQ15Complex acxForward[kPitchFftPoints];  // e^(-2 pi j i / 1024), Q15
  tQ15Complex acxInverse[kPitchFftPoints];  // e^(+2 pi j i / 1024)
  tQ15Complex acxSplitForward[kPitchFftPoints / 2];  // e^(-j pi (i + 512) / 1024)
  tQ15Complex acxSplitInverse[kPitchFftPoints / 2];  // e^(+j pi (i + 512) / 1024)
  uint16_t awDigitReverse[kPitchFftPoints];
  tQ15Complex acxWork[kPitchFftPoints];
};

void InitPitchFft(tPitchFft* pFft);
// 2048 samples to bins 0..1024 of their DFT / 2048.
void PitchFftForwardReal(tPitchFft* pFft, const int16_t* pIn, tQ15Complex* pOut);
// Bins 0..1024 to 2048 samples: the inverse of PitchFftForwardReal.
void PitchFftInverseReal(tPitchFft* pFft, const tQ15Complex* pIn, int16_t* pOut);
// The complex transforms in place, on digit-reversed input.
void PitchFftRadix4Forward(const tPitchFft* pFft, tQ15Complex* pData);
void PitchFftRadix4Inverse(const tPitchFft* pFft, tQ15Complex* pData);

}  // namespace sysfx
