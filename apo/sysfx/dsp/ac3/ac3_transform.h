// The A/52 forward transform: the 512-point KBD window, then one 256-coefficient MDCT or, with
// block switching, two 128-coefficient transforms interleaved. Each DCT-IV runs as a complex FFT
// of half its length between two rotations.
#pragma once

#include "apo/sysfx/dsp/ac3/ac3_constants.h"

namespace sysfx {

// Aligned so that a register loads it whole.
struct alignas(16) tAc3Complex {
  double re, im;
};

// A factor w as {w.re, w.re} and {-w.im, w.im}: z w is then z times the one plus z with its parts
// swapped times the other, lane by lane.
struct alignas(16) tAc3Rotation {
  double afRe[2], afIm[2];
};

// Rotations and FFT twiddles, made once per encoder.
struct tAc3Transform {
  tAc3Rotation aLongPre[128], aLongPost[128];    // DCT-IV of 256
  tAc3Rotation aShortPre[64], aShortPost[64];    // DCT-IV of 128
  tAc3Rotation aTwiddle[64];                     // exp(-2 pi i k / 128)
  tAc3Complex aaLongFold[128][2];                // the window's factors of the long DCT-IV's inputs
  unsigned char aBitReverse128[128], aBitReverse64[64];
  tAc3Complex aWork[128];
  double afFold[256];
};

void SetUpAc3Transform(tAc3Transform* pTransform);

// In-place forward FFT of n = 64 or 128 points.
void Ac3Fft(const tAc3Transform* pTransform, tAc3Complex* pData, int n);

// pPrevious: the channel's last 256 samples, pCurrent: the new 256; 256 coefficients out.
void RunAc3Transform(tAc3Transform* pTransform, const double* pPrevious, const double* pCurrent, bool bShort,
                     double* pCoeff);

}  // namespace sysfx
