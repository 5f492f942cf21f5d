#include "apo/sysfx/dsp/pitch_shifter/pitch_fft.h"

#include <cmath>

namespace sysfx {

namespace {

inline int16_t Saturate(int64_t x) {
  return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
}

inline tQ15Complex Q15(double angle) {
  return {static_cast<int16_t>(std::floor(std::cos(angle) * 32767 + 0.5)),
          static_cast<int16_t>(std::floor(std::sin(angle) * 32767 + 0.5))};
}

// x times the Q15 twiddle w, each part a sum of two 16 x 16-bit products, shifted right.
inline void Twiddle(tQ15Complex x, tQ15Complex w, int shift, int32_t& re, int32_t& im) {
  re = (x.re * w.re - x.im * w.im) >> shift;
  im = (x.re * w.im + x.im * w.re) >> shift;
}

// One radix-4 stage: span is the distance between a butterfly's inputs. The forward stage scales
// the untwiddled input by 1/4 and the twiddled ones by 2^-17 (Q15 and 1/4); the inverse scales
// nothing. sign -1: forward (y1 = a0 - j a1 - a2 + j a3), +1: inverse.
void Radix4Stage(tQ15Complex* pData, const tQ15Complex* pTwiddle, int span, bool forward) {
  const int step = kPitchFftPoints / (4 * span);
  const int shift = forward ? 17 : 15;
  for (int group = 0; group < kPitchFftPoints; group += 4 * span) {
    for (int k = 0; k < span; ++k) {
      tQ15Complex* x0 = pData + group + k;
      tQ15Complex* x1 = x0 + span;
      tQ15Complex* x2 = x1 + span;
      tQ15Complex* x3 = x2 + span;
      int32_t a0r = x0->re, a0i = x0->im;
      if (forward) {
        a0r >>= 2;
        a0i >>= 2;
      }
      int32_t a1r, a1i, a2r, a2i, a3r, a3i;
      Twiddle(*x1, pTwiddle[k * step], shift, a1r, a1i);
      Twiddle(*x2, pTwiddle[2 * k * step], shift, a2r, a2i);
      Twiddle(*x3, pTwiddle[3 * k * step], shift, a3r, a3i);
      const int32_t s02r = Saturate(a0r + a2r), s02i = Saturate(a0i + a2i);
      const int32_t d02r = Saturate(a0r - a2r), d02i = Saturate(a0i - a2i);
      const int32_t s13r = Saturate(a1r + a3r), s13i = Saturate(a1i + a3i);
      // j (a1 - a3) forward, -j (a1 - a3) inverse: the rotated difference added to y1.
      const int32_t d13r = Saturate(a1r - a3r), d13i = Saturate(a1i - a3i);
      const int32_t jr = forward ? d13i : -d13i, ji = forward ? -d13r : d13r;
      *x0 = {Saturate(s02r + s13r), Saturate(s02i + s13i)};
      *x2 = {Saturate(s02r - s13r), Saturate(s02i - s13i)};
      *x1 = {Saturate(d02r + jr), Saturate(d02i + ji)};
      *x3 = {Saturate(d02r - jr), Saturate(d02i - ji)};
    }
  }
}

// a + b w >> 15 in 64 bits (a and b have 17 bits), then shifted right by shift.
inline tQ15Complex SplitStep(int32_t ar, int32_t ai, int32_t br, int32_t bi, tQ15Complex w, int shift) {
  const int64_t pr = (static_cast<int64_t>(br) * w.re - static_cast<int64_t>(bi) * w.im) >> 15;
  const int64_t pi = (static_cast<int64_t>(br) * w.im + static_cast<int64_t>(bi) * w.re) >> 15;
  return {Saturate((ar + pr) >> shift), Saturate((ai + pi) >> shift)};
}

}  // namespace

void InitPitchFft(tPitchFft* pFft) {
  pFft->iSize = kPitchFftPoints;
  pFft->iStages = kPitchFftStages;
  pFft->bReal = 1;
  for (int i = 0; i < kPitchFftPoints; ++i) {
    pFft->acxForward[i] = Q15(-2.0 * M_PI * i / kPitchFftPoints);
    pFft->acxInverse[i] = Q15(2.0 * M_PI * i / kPitchFftPoints);
    int reversed = 0;
    for (int digit = 0, rest = i; digit < kPitchFftStages; ++digit, rest >>= 2) reversed = reversed << 2 | (rest & 3);
    pFft->awDigitReverse[i] = static_cast<uint16_t>(reversed);
  }
  for (int i = 0; i < kPitchFftPoints / 2; ++i) {
    pFft->acxSplitForward[i] = Q15(-M_PI * (i + 512) / kPitchFftPoints);
    pFft->acxSplitInverse[i] = Q15(M_PI * (i + 512) / kPitchFftPoints);
  }
}

void PitchFftRadix4Forward(const tPitchFft* pFft, tQ15Complex* pData) {
  for (int span = 1; span < kPitchFftPoints; span *= 4) Radix4Stage(pData, pFft->acxForward, span, true);
}

void PitchFftRadix4Inverse(const tPitchFft* pFft, tQ15Complex* pData) {
  for (int span = 1; span < kPitchFftPoints; span *= 4) Radix4Stage(pData, pFft->acxInverse, span, false);
}

void PitchFftForwardReal(tPitchFft* pFft, const int16_t* pIn, tQ15Complex* pOut) {
  tQ15Complex* z = pFft->acxWork;
  for (int n = 0; n < kPitchFftPoints; ++n) z[pFft->awDigitReverse[n]] = {pIn[2 * n], pIn[2 * n + 1]};
  PitchFftRadix4Forward(pFft, z);
  // X[k] = (A + B W[k]) / 2 with A = Z[k] + conj Z[N-k], B = Z[k] - conj Z[N-k], W[k] = -j e^(-j pi k / N);
  // X[N-k] = conj(A - B W[k]) / 2.
  for (int k = 0; k < kPitchFftPoints / 2; ++k) {
    const tQ15Complex zk = z[k], zm = z[(kPitchFftPoints - k) % kPitchFftPoints];
    const int32_t ar = zk.re + zm.re, ai = zk.im - zm.im;
    const int32_t br = zk.re - zm.re, bi = zk.im + zm.im;
    const tQ15Complex w = pFft->acxSplitForward[k];
    pOut[k] = SplitStep(ar, ai, br, bi, w, 2);
    const tQ15Complex d = SplitStep(ar, ai, -br, -bi, w, 2);
    pOut[kPitchFftPoints - k] = {d.re, Saturate(-static_cast<int32_t>(d.im))};
  }
  // W[N/2] = -1: X[N/2] = conj Z[N/2] / 2.
  const tQ15Complex half = z[kPitchFftPoints / 2];
  pOut[kPitchFftPoints / 2] = {static_cast<int16_t>(half.re >> 1), Saturate(-(half.im >> 1))};
}

void PitchFftInverseReal(tPitchFft* pFft, const tQ15Complex* pIn, int16_t* pOut) {
  tQ15Complex* z = pFft->acxWork;
  // Z[k] = A + B W[k] with A = X[k] + conj X[N-k], B = X[k] - conj X[N-k], W[k] = j e^(j pi k / N);
  // Z[N-k] = conj(A - B W[k]).
  for (int k = 0; k < kPitchFftPoints / 2; ++k) {
    const tQ15Complex xk = pIn[k], xm = pIn[kPitchFftPoints - k];
    const int32_t ar = xk.re + xm.re, ai = xk.im - xm.im;
    const int32_t br = xk.re - xm.re, bi = xk.im + xm.im;
    const tQ15Complex w = pFft->acxSplitInverse[k];
    z[pFft->awDigitReverse[k]] = SplitStep(ar, ai, br, bi, w, 0);
    if (k > 0) {
      const tQ15Complex d = SplitStep(ar, ai, -br, -bi, w, 0);
      z[pFft->awDigitReverse[kPitchFftPoints - k]] = {d.re, Saturate(-static_cast<int32_t>(d.im))};
    }
  }
  // W[N/2] = -1: Z[N/2] = 2 conj X[N/2].
  const tQ15Complex half = pIn[kPitchFftPoints / 2];
  z[pFft->awDigitReverse[kPitchFftPoints / 2]] = {Saturate(2 * half.re), Saturate(-2 * half.im)};
  PitchFftRadix4Inverse(pFft, z);
  for (int n = 0; n < kPitchFftPoints; ++n) {
    pOut[2 * n] = z[n].re;
    pOut[2 * n + 1] = z[n].im;
  }
}

}  // namespace sysfx
