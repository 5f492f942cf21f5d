// IIR kernels for other sample types and absolute values of other element types; compiled for
// the reference level only (see dsp/iir_kernels.h).
#include "dsp/iir_kernels.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "dsp/level/level.h"

#if DSP_LEVEL != 2
#error "the kernels belong to the reference build"
#endif

namespace dsp_l2 {
namespace {

// Component-wise sum; with the difference and product below, it lets each kernel body run
// unchanged on real or complex arithmetic types.
template <class T>
tDspComplex<T> operator+(tDspComplex<T> a, tDspComplex<T> b) {
  return {a.re + b.re, a.im + b.im};
}
template <class T>
tDspComplex<T> operator-(tDspComplex<T> a, tDspComplex<T> b) {
  return {a.re - b.re, a.im - b.im};
}
template <class T>
tDspComplex<T> operator*(tDspComplex<T> a, tDspComplex<T> b) {
  // (a.re + i a.im)(b.re + i b.im); e.g. (1 + 2i)(3 + 4i) = -5 + 10i.
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Chooses at compile time between per-part and whole-value conversion in ToArith and ToOutput.
template <class T>
constexpr bool kIsComplex = false;
template <class T>
constexpr bool kIsComplex<tDspComplex<T>> = true;

// An input sample in the arithmetic's type (exact for every pair of types used).
template <class TArith, class TIn>
TArith ToArith(TIn x) {
  if constexpr (kIsComplex<TArith>) {
    return {static_cast<decltype(TArith::re)>(x.re), static_cast<decltype(TArith::re)>(x.im)};
  } else {
    return static_cast<TArith>(x);
  }
}

// A result in the output's type: floats rounded to their precision; integers scaled by
// 2^-nScale (ldexp: no constant built from an exponent field that a large scale would wrap),
// clamped in floating point before the conversion, NaN to 0, rounded in the current mode.
template <class TOut>
TOut ToOutputPart(double v, int32_t nScale) {
  // Floating-point outputs ignore nScale; only integer outputs are scaled.
  if constexpr (std::is_floating_point_v<TOut>) {
    return static_cast<TOut>(v);
  } else {
    // Divides by 2^nScale, and a negative scale multiplies; e.g. v = 1000 with nScale = 3 gives
    // 125.
    v = std::ldexp(v, -nScale);
    // Checked before clamping, because NaN fails both comparisons below and would reach the
    // conversion unchanged.
    if (std::isnan(v)) return 0;
    constexpr double kMin = std::numeric_limits<TOut>::min(), kMax = std::numeric_limits<TOut>::max();
    // E.g. for an int16_t output, 40000.7 is clamped to 32767, so the cast cannot overflow.
    v = v < kMin ? kMin : v > kMax ? kMax : v;
    // Under round-to-nearest, 2.5 becomes 2 and -3.5 becomes -4.
    return static_cast<TOut>(std::nearbyint(v));
  }
}
template <class TOut, class TArith>
TOut ToOutput(TArith v, int32_t nScale) {
  if constexpr (kIsComplex<TOut>) {
    return {ToOutputPart<decltype(TOut::re)>(v.re, nScale), ToOutputPart<decltype(TOut::re)>(v.im, nScale)};
  } else {
    return ToOutputPart<TOut>(v, nScale);
  }
}

template <class T>
T Zero() {
  // Value-initialised: 0 for reals and {0, 0} for complex values.
  return T{};
}

template <class TAbs, class TFn>
DSP_STATUS ForEachElement(const TAbs* pSrc, TAbs* pDst, int32_t nLen, TFn fn) {
  // A non-positive length is an error, not an empty no-op.
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  for (int32_t i = 0; i < nLen; ++i) pDst[i] = fn(pSrc[i]);
  return DSP_STATUS_OK;
}

}  // namespace

// Transposed direct form II, one sample at a time. pTaps holds b0..bN and then a1..aN (2N + 1
// values, with a0 taken as 1). pDelay is updated in place, so the next call continues the same
// signal. If pCopy is not null, it receives each output before scaling and conversion.
template <class TIn, class TArith>
DSP_STATUS IirArbitrarySamples(const TIn* pSrc, TIn* pDst, TArith* pCopy, int32_t nLen, const TArith* pTaps,
                               TArith* pDelay, int32_t nOrder, int32_t nScale) {
  if (pSrc == nullptr || pDst == nullptr || pTaps == nullptr || pDelay == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  if (nOrder <= 0) return DSP_STATUS_BAD_IIR_ORDER;
  const TArith* tb = pTaps;
  // ta[0] would alias tb[N] and is never read.
  const TArith* ta = pTaps + nOrder;  // ta[k] for k = 1..N
  TArith* d = pDelay;
  for (int32_t i = 0; i < nLen; ++i) {
    const TArith x = ToArith<TArith>(pSrc[i]);
    const TArith y = x * tb[0] + d[0];
    // Ascending k reads d[k + 1] before it is overwritten. The last step reads d[nOrder], which is
    // never written, so pDelay spans nOrder + 1 values.
    for (int32_t k = 0; k < nOrder; ++k) d[k] = (tb[k + 1] * x - ta[k + 1] * y) + d[k + 1];
    if (pCopy != nullptr) pCopy[i] = y;
    pDst[i] = ToOutput<TIn>(y, nScale);
  }
  return DSP_STATUS_OK;
}

// Cascade of second-order sections, each in transposed direct form II. Section s reads taps b0,
// b1, b2, a1, a2 at pTaps + 5s and two delay values at pDelay + 2s. Each section's output is the
// next section's input, and scaling and conversion happen once, after the last section.
template <class TIn, class TArith>
DSP_STATUS IirBiquadSamples(const TIn* pSrc, TIn* pDst, int32_t nLen, const TArith* pTaps, TArith* pDelay,
                            int32_t nSections, int32_t nScale) {
  if (pSrc == nullptr || pDst == nullptr || pTaps == nullptr || pDelay == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  if (nSections <= 0) return DSP_STATUS_BAD_IIR_ORDER;
  for (int32_t i = 0; i < nLen; ++i) {
    TArith v = ToArith<TArith>(pSrc[i]);
    for (int32_t s = 0; s < nSections; ++s) {
      const TArith* t = pTaps + 5 * s;
      TArith* d = pDelay + 2 * s;
      const TArith y = t[0] * v + d[0];
      d[0] = (t[1] * v + d[1]) - t[3] * y;
      d[1] = t[2] * v - t[4] * y;
      v = y;
    }
    pDst[i] = ToOutput<TIn>(v, nScale);
  }
  return DSP_STATUS_OK;
}

// Feed-forward part of a block IIR: pWork[i] = sum over k of tb[k] * x[i + nOrder - k]. The first
// nOrder inputs serve as history, and nLen - nOrder outputs are written. If nLen <= nOrder,
// nothing is written and OK is still returned.
template <class TIn, class TArith>
DSP_STATUS IirNumeratorBlock(const TIn* pSrc, TArith* pWork, int32_t nLen, const TArith* pTb, int32_t nOrder) {
  if (pSrc == nullptr || pWork == nullptr || pTb == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  if (nOrder <= 0) return DSP_STATUS_BAD_IIR_ORDER;
  // Eight inputs per step: the sums of neighbouring outputs are independent.
  constexpr int32_t kStep = 8;
  const int32_t nOut = nLen - nOrder;
  int32_t i = 0;
  // E.g. nLen = 20 and nOrder = 3 give nOut = 17; the blocks cover i = 0..15 and the tail loop
  // covers i = 16.
  for (; i + kStep <= nOut; i += kStep) {
    TArith acc[kStep];
    for (int32_t j = 0; j < kStep; ++j) acc[j] = pTb[0] * ToArith<TArith>(pSrc[i + j + nOrder]);
    for (int32_t k = 1; k <= nOrder; ++k) {
      for (int32_t j = 0; j < kStep; ++j) acc[j] = acc[j] + pTb[k] * ToArith<TArith>(pSrc[i + j + nOrder - k]);
    }
    for (int32_t j = 0; j < kStep; ++j) pWork[i + j] = acc[j];
  }
  for (; i < nOut; ++i) {
    TArith acc = pTb[0] * ToArith<TArith>(pSrc[i + nOrder]);
    for (int32_t k = 1; k <= nOrder; ++k) acc = acc + pTb[k] * ToArith<TArith>(pSrc[i + nOrder - k]);
    pWork[i] = acc;
  }
  return DSP_STATUS_OK;
}

// Recursive part: pY[m] = pWork[m - n] + sum over k of c(k) * pY[m - k], for m from n to nLen - 1.
// pY[0..n-1] must already hold previous outputs, and pDst[i] is written only for i >= n. Each a_k
// is read at pTaps[n + k], the layout IirArbitrarySamples uses.
template <class TOut, class TArith>
DSP_STATUS IirRecursionBlock(const TArith* pWork, TArith* pY, TOut* pDst, int32_t nLen, const TArith* pTaps,
                             int32_t nOrder, int32_t nScale) {
  if (pWork == nullptr || pY == nullptr || pDst == nullptr || pTaps == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  if (nOrder <= 0) return DSP_STATUS_BAD_IIR_ORDER;
  const int32_t n = nOrder;
  // c[k] = -ta[k]; G[k][j], the weight of y[m - k] in y[m + j], as DspIirInit's look-ahead. The
  // size in 64 bits: a large order must be refused, not wrapped into a small block.
  const int64_t cbWeights = int64_t{sizeof(TArith)} * 4 * n;
  // E.g. n = 2^28 with an 8-byte TArith needs 2^33 bytes and is refused.
  if (cbWeights > INT32_MAX) return DSP_STATUS_NO_MEMORY;
  auto* g = static_cast<TArith*>(DspMalloc(static_cast<int32_t>(cbWeights)));
  if (g == nullptr) return DSP_STATUS_NO_MEMORY;
  // Negation is done by subtracting from zero because no unary minus is defined for the complex
  // type. Any k past n gives zero, so the rows below need no bounds checks.
  auto c = [&](int32_t k) { return k <= n ? Zero<TArith>() - pTaps[n + k] : Zero<TArith>(); };
  for (int32_t k = 1; k <= n; ++k) {
    TArith* gk = g + 4 * (k - 1);
    gk[0] = c(k);
    // y[m + 1] = c(1) y[m] + c(k + 1) y[m - k] + ...; substituting y[m] gives this weight, and
    // each later entry repeats the substitution one step further.
    gk[1] = c(k) * c(1) + c(k + 1);
    gk[2] = (gk[1] * c(1) + c(2) * gk[0]) + c(k + 2);
    gk[3] = (gk[2] * c(1) + c(2) * gk[1] + c(3) * gk[0]) + c(k + 3);
  }
  // w[m] enters y[m] with weight 1 and then spreads as y[m] does, so its weights in y[m + 1..m +
  // 3] are G[1][0..2].
  const TArith h1 = c(1), h2 = g[1], h3 = g[2];
  int32_t m = n;
  for (; m + 4 <= nLen; m += 4) {
    const TArith* w = pWork + (m - n);
    // Only in-block terms: each y[j] gets the pWork values of its own block, weighted by h1..h3.
    TArith y[4] = {w[0], w[1] + h1 * w[0], (w[2] + h1 * w[1]) + h2 * w[0], ((w[3] + h1 * w[2]) + h2 * w[1]) + h3 * w[0]};
    // Adds every history term; pY[m - k] for k >= 1 lies before the block and is already final.
    for (int32_t k = 1; k <= n; ++k) {
      for (int32_t j = 0; j < 4; ++j) y[j] = y[j] + g[4 * (k - 1) + j] * pY[m - k];
    }
    for (int32_t j = 0; j < 4; ++j) pY[m + j] = y[j];
  }
  // Leftover outputs one at a time; e.g. nLen = 9 and n = 2 give one block for m = 2..5, and this
  // loop handles m = 6, 7 and 8.
  for (; m < nLen; ++m) {
    TArith acc = pWork[m - n];
    for (int32_t k = 1; k <= n; ++k) acc = acc + c(k) * pY[m - k];
    pY[m] = acc;
  }
  DspFree(g);
  // Converted after the recursion, so every feedback step uses unrounded values.
  for (int32_t i = n; i < nLen; ++i) pDst[i] = ToOutput<TOut>(pY[i], nScale);
  return DSP_STATUS_OK;
}

DSP_STATUS AbsDouble(const double* pSrc, double* pDst, int32_t nLen) {
  return ForEachElement(pSrc, pDst, nLen, [](double f) {
    // Clears the sign bit: -0.0 becomes +0.0, -inf becomes +inf, and a NaN keeps its payload.
    return __builtin_bit_cast(double, __builtin_bit_cast(uint64_t, f) & ~(uint64_t{1} << 63));
  });
}
DSP_STATUS AbsInt16(const int16_t* pSrc, int16_t* pDst, int32_t nLen) {
  return ForEachElement(pSrc, pDst, nLen, [](int16_t v) {
    // INT16_MIN has no positive counterpart, so it saturates to INT16_MAX.
    return static_cast<int16_t>(v == INT16_MIN ? INT16_MAX : v < 0 ? -v : v);
  });
}
DSP_STATUS AbsInt32(const int32_t* pSrc, int32_t* pDst, int32_t nLen) {
  // -INT32_MIN would overflow int32_t, hence the saturation to INT32_MAX.
  return ForEachElement(pSrc, pDst, nLen, [](int32_t v) { return v == INT32_MIN ? INT32_MAX : v < 0 ? -v : v; });
}

// Explicit instantiations for each (TIn, TArith) pair named by the list macros below. For the
// block pair, the first type is IirRecursionBlock's output type.
#define DSP_DEFINE_IIR_KERNELS(TIn, TArith)                                                                   \
  template DSP_STATUS IirArbitrarySamples<TIn, TArith>(const TIn*, TIn*, TArith*, int32_t, const TArith*, TArith*, \
                                                       int32_t, int32_t);                                        \
  template DSP_STATUS IirBiquadSamples<TIn, TArith>(const TIn*, TIn*, int32_t, const TArith*, TArith*, int32_t,    \
                                                    int32_t);
#define DSP_DEFINE_IIR_BLOCK_KERNELS(TIn, TArith)                                                          \
  template DSP_STATUS IirNumeratorBlock<TIn, TArith>(const TIn*, TArith*, int32_t, const TArith*, int32_t); \
  template DSP_STATUS IirRecursionBlock<TIn, TArith>(const TArith*, TArith*, TIn*, int32_t, const TArith*, int32_t, \
                                                     int32_t);
DSP_IIR_KERNEL_TYPES(DSP_DEFINE_IIR_KERNELS)
DSP_IIR_BLOCK_TYPES(DSP_DEFINE_IIR_BLOCK_KERNELS)

}  // namespace dsp_l2
