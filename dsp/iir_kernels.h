// IIR kernels for sample types other than float and absolute values of other element types,
// held by the reference (level-2) build alone: nothing in the system calls them, so they are
// not dispatched. The arbitrary-order step is DspIirFilter's (transposed direct form II), the
// biquad step that of its 'II02' form:
//   arbitrary order: y = x tb0 + d0;  d[k] = (tb[k+1] x - ta[k+1] y) + d[k+1], k = 0 .. N-1
//   biquad section:  y = b0 x + d0;  d0 = (b1 x + d1) - a1 y;  d1 = b2 x - a2 y
// with taps normalised by a0 and computed in the arithmetic's precision (float, double, or
// complex of either, a complex product as (ar br - ai bi, ar bi + ai br)). Integer results are
// multiplied by 2^-nScale, rounded in the current rounding mode (to nearest, ties to even, by
// default) and saturated to the output's range; NaN gives 0.
//
// The kernels by sample types (input and output, arithmetic):
//   IirArbitrarySamples  16s float; 16s, 32s, 32f, 64f double; 16sc, 32fc complex float;
//                        16sc, 32sc, 32fc, 64fc complex double. pCopy, when not null, receives
//                        every unscaled result in the arithmetic's precision.
//   IirBiquadSamples     16s float; 16s, 32s, 32f, 64f double; 16sc, 32fc complex float;
//                        16sc, 32sc, 32fc, 64fc complex double.
//   IirNumeratorBlock    16s to float (the biquad's with order 2); 32fc and 16sc to complex float.
//   IirRecursionBlock    float to 16s; complex float to 32fc and 16sc.
#pragma once

#include <cstdint>

#include "dsp/dsp.h"

template <class T>
struct tDspComplex {
  T re, im;
};
typedef tDspComplex<int16_t> Dsp16sc;
typedef tDspComplex<int32_t> Dsp32sc;
typedef tDspComplex<float> Dsp32fc;
typedef tDspComplex<double> Dsp64fc;

namespace dsp_l2 {

// Arbitrary order N: pTaps tb[0..N], ta[1..N]; pDelay N + 1 values, the last always 0, carried
// from call to call. Statuses: -8 for a null source, destination, taps or delay, -6 for a
// length below 1, -25 for an order below 1.
template <class TIn, class TArith>
DSP_STATUS IirArbitrarySamples(const TIn* pSrc, TIn* pDst, TArith* pCopy, int32_t nLen, const TArith* pTaps,
                               TArith* pDelay, int32_t nOrder, int32_t nScale);

// A cascade of nSections biquads: pTaps b0, b1, b2, a1, a2 per section; pDelay d0, d1 per
// section. Each sample passes every section in turn.
template <class TIn, class TArith>
DSP_STATUS IirBiquadSamples(const TIn* pSrc, TIn* pDst, int32_t nLen, const TArith* pTaps, TArith* pDelay,
                            int32_t nSections, int32_t nScale);

// The feed-forward part of a block: pWork[i] = sum over k = 0..N of tb[k] x[i + N - k] in
// increasing k, i = 0 .. nLen - N - 1 (the biquad's: N = 2 with b0, b1, b2).
template <class TIn, class TArith>
DSP_STATUS IirNumeratorBlock(const TIn* pSrc, TArith* pWork, int32_t nLen, const TArith* pTb, int32_t nOrder);

// The recursion of a block, four outputs per step from look-ahead weights: y[m] = w[m - N] -
// sum over k = 1..N of ta[k] y[m - k] for m = N .. nLen - 1, with y[0 .. N-1] in pY on entry.
// pY receives the outputs in the arithmetic's precision, pDst (may be pY when the types agree)
// the converted ones; pTaps as IirArbitrarySamples's. The weights take a DspMalloc block for
// the call (-9 when it cannot be had).
template <class TOut, class TArith>
DSP_STATUS IirRecursionBlock(const TArith* pWork, TArith* pY, TOut* pDst, int32_t nLen, const TArith* pTaps,
                             int32_t nOrder, int32_t nScale);

// Absolute values: bit 63 cleared; |x| with the most negative value giving the most positive.
DSP_STATUS AbsDouble(const double* pSrc, double* pDst, int32_t nLen);
DSP_STATUS AbsInt16(const int16_t* pSrc, int16_t* pDst, int32_t nLen);
DSP_STATUS AbsInt32(const int32_t* pSrc, int32_t* pDst, int32_t nLen);

#define DSP_IIR_KERNEL_TYPES(X)                                                                               \
  X(int16_t, float) X(int16_t, double) X(int32_t, double) X(float, double) X(double, double) X(Dsp16sc, Dsp32fc) \
  X(Dsp32fc, Dsp32fc) X(Dsp16sc, Dsp64fc) X(Dsp32sc, Dsp64fc) X(Dsp32fc, Dsp64fc) X(Dsp64fc, Dsp64fc)
#define DSP_IIR_BLOCK_TYPES(X) X(int16_t, float) X(Dsp32fc, Dsp32fc) X(Dsp16sc, Dsp32fc)

#define DSP_DECLARE_IIR_KERNELS(TIn, TArith)                                                                 \
  extern template DSP_STATUS IirArbitrarySamples<TIn, TArith>(const TIn*, TIn*, TArith*, int32_t, const TArith*, \
                                                              TArith*, int32_t, int32_t);                     \
  extern template DSP_STATUS IirBiquadSamples<TIn, TArith>(const TIn*, TIn*, int32_t, const TArith*, TArith*,    \
                                                           int32_t, int32_t);
#define DSP_DECLARE_IIR_BLOCK_KERNELS(TIn, TArith)                                                           \
  extern template DSP_STATUS IirNumeratorBlock<TIn, TArith>(const TIn*, TArith*, int32_t, const TArith*, int32_t); \
  extern template DSP_STATUS IirRecursionBlock<TIn, TArith>(const TArith*, TArith*, TIn*, int32_t, const TArith*, \
                                                            int32_t, int32_t);
DSP_IIR_KERNEL_TYPES(DSP_DECLARE_IIR_KERNELS)
DSP_IIR_BLOCK_TYPES(DSP_DECLARE_IIR_BLOCK_KERNELS)
#undef DSP_DECLARE_IIR_KERNELS
#undef DSP_DECLARE_IIR_BLOCK_KERNELS

}  // namespace dsp_l2
