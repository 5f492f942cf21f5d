// Forward complex FFT: straight-line kernels for orders 0-5, mixed radix-4/radix-8
// decimation in time for orders 6-17. Between passes the data is in the four-lane split
// layout: blocks of eight floats, the real parts of four consecutive positions, then their
// imaginary parts. A pass works on four consecutive j per unit; level 4 runs two units.
#include "dsp/fft_internal.h"
#include "dsp/level/simd.h"

namespace DSP_LEVEL_NS {
namespace {

// Highest order the fused transform takes; orders above it up to 17 bit-reverse first.
#if DSP_LEVEL == 0
constexpr int32_t kFusedMaxOrder = 5;
#elif DSP_LEVEL == 1
constexpr int32_t kFusedMaxOrder = 15;
#else
constexpr int32_t kFusedMaxOrder = 16;
#endif

constexpr float kSqrtHalf = 0.70710677f;  // 0x3F3504F3

// ---- Orders 0-5 ----------------------------------------------------------------------------

// cos and sin of 2 pi t / 32, t = 0..15, from the constant sine table.
inline float Sin32(int32_t t) { return FFT_SINE_TABLE_1024[32 * t]; }

void SmallKernel(const float* pSrc, float* pDst, int32_t nOrder, bool bScale, float fScale) {
  const int32_t n = 1 << nOrder;
  float re[32], im[32];
  for (int32_t i = 0; i < n; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < nOrder; ++b) r |= ((i >> b) & 1) << (nOrder - 1 - b);
    re[r] = pSrc[2 * i];
    im[r] = pSrc[2 * i + 1];
  }
  for (int32_t nLen = 2; nLen <= n; nLen *= 2) {
    const int32_t nHalf = nLen / 2;
    for (int32_t k = 0; k < nHalf; ++k) {
      const int32_t t = k * (32 / nLen);
      const float c = t <= 8 ? Sin32(8 - t) : -Sin32(t - 8);
      const float s = t <= 8 ? Sin32(t) : Sin32(16 - t);
      for (int32_t i = k; i < n; i += nLen) {
        float br = re[i + nHalf], bi = im[i + nHalf];
        if (t == 8) {  // times -i
          const float fTmp = br;
          br = bi;
          bi = -fTmp;
        } else if (t != 0) {  // times cos - i sin
          const float fTmp = br * c + bi * s;
          bi = bi * c - br * s;
          br = fTmp;
        }
        re[i + nHalf] = re[i] - br;
        im[i + nHalf] = im[i] - bi;
        re[i] = re[i] + br;
        im[i] = im[i] + bi;
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    pDst[2 * i] = bScale ? re[i] * fScale : re[i];
    pDst[2 * i + 1] = bScale ? im[i] * fScale : im[i];
  }
}

// ---- Passes ----------------------------------------------------------------------------------

struct Cplx {
  VF re, im;
};
DSP_INLINE Cplx CAdd(Cplx a, Cplx b) { return {VAdd(a.re, b.re), VAdd(a.im, b.im)}; }
DSP_INLINE Cplx CSub(Cplx a, Cplx b) { return {VSub(a.re, b.re), VSub(a.im, b.im)}; }
DSP_INLINE Cplx CMulMinusI(Cplx a) { return {a.im, VSub(VSet1(0.0f), a.re)}; }
// Twiddle given as cos and -sin.
DSP_INLINE Cplx CMul(Cplx a, VF c, VF s) { return {VSub(VMul(a.re, c), VMul(a.im, s)), VAdd(VMul(a.re, s), VMul(a.im, c))}; }

// Radix-4 DFT of values indexed by residue: y_q = sum of p_r e^(-2 pi i r q / 4).
DSP_INLINE void Dft4(Cplx p0, Cplx p1, Cplx p2, Cplx p3, Cplx* y) {
  const Cplx s02 = CAdd(p0, p2), d02 = CSub(p0, p2), s13 = CAdd(p1, p3);
  const Cplx m13 = CMulMinusI(CSub(p1, p3));
  y[0] = CAdd(s02, s13);
  y[2] = CSub(s02, s13);
  y[1] = CAdd(d02, m13);
  y[3] = CSub(d02, m13);
}

DSP_INLINE void Dft8(const Cplx* p, Cplx* y) {
  Cplx e[4], o[4];
  Dft4(p[0], p[2], p[4], p[6], e);
  Dft4(p[1], p[3], p[5], p[7], o);
  const VF h = VSet1(kSqrtHalf);
  const Cplx w1 = {VMul(VAdd(o[1].re, o[1].im), h), VMul(VSub(o[1].im, o[1].re), h)};  // (1 - i)/sqrt2
  const Cplx w2 = CMulMinusI(o[2]);
  const Cplx w3 = {VMul(VSub(o[3].im, o[3].re), h), VMul(VSub(VSet1(0.0f), VAdd(o[3].re, o[3].im)), h)};  // (-1 - i)/sqrt2
  y[0] = CAdd(e[0], o[0]);
  y[4] = CSub(e[0], o[0]);
  y[1] = CAdd(e[1], w1);
  y[5] = CSub(e[1], w1);
  y[2] = CAdd(e[2], w2);
  y[6] = CSub(e[2], w2);
  y[3] = CAdd(e[3], w3);
  y[7] = CSub(e[3], w3);
}

// Residue held at offset t of a radix-R group: t with its bits reversed.
constexpr int32_t kRev4[4] = {0, 2, 1, 3};
constexpr int32_t kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One pass of radix R and length M over the working array wa. Each unit is one task: a group
// of M positions and four consecutive j. The last pass writes interleaved values to pDst.
// kAdjacent: a group has two or more blocks of j, so the two units of a step are neighbours.
template <int32_t R, bool kLast, bool kAdjacent>
void Pass(float* wa, float* pDst, int32_t n, int32_t nLen, const float* pTw) {
  const int32_t nStride = nLen / R;
  const int32_t nBlockShift = __builtin_ctz(static_cast<uint32_t>(nStride / 4));  // blocks of 4 j per group
  const int32_t nBlockMask = nStride / 4 - 1;
  const int32_t nTasks = n / (4 * R);
  constexpr int32_t kTwBlock = (R - 1) * 8;
  for (int32_t nTask = 0; nTask < nTasks; nTask += kUnits) {
    int32_t aPos[2];
    const float* apTw[2];
#pragma GCC unroll 2
    for (int32_t u = 0; u < kUnits; ++u) {
      const int32_t nGroup = (nTask + u) >> nBlockShift, nBlock = (nTask + u) & nBlockMask;
      aPos[u] = nGroup * nLen + 4 * nBlock;
      apTw[u] = pTw + nBlock * kTwBlock;
    }
    if constexpr (kUnits == 1) {
      aPos[1] = aPos[0];
      apTw[1] = apTw[0];
    }
    Cplx x[R], y[R];
#pragma GCC unroll 8
    for (int32_t t = 0; t < R; ++t) {
      const float* p0 = wa + 2 * (aPos[0] + t * nStride);
      const float* p1 = wa + 2 * (aPos[1] + t * nStride);
      const int32_t r = R == 4 ? kRev4[t] : kRev8[t];
      x[r] = {VLoadUnits(p0, p1), VLoadUnits(p0 + 4, p1 + 4)};
      if (r != 0) {
        const int32_t nOff = (r - 1) * 8;
        x[r] = CMul(x[r], VLoadUnits(apTw[0] + nOff, apTw[1] + nOff), VLoadUnits(apTw[0] + nOff + 4, apTw[1] + nOff + 4));
      }
    }
    if constexpr (R == 4) {
      Dft4(x[0], x[1], x[2], x[3], y);
    } else {
      Dft8(x, y);
    }
#pragma GCC unroll 8
    for (int32_t q = 0; q < R; ++q) {
      if constexpr (kAdjacent) {
        if constexpr (kLast) {
          VStoreUnitPairs(pDst + 2 * (aPos[0] + q * nStride), VUnpackLo(y[q].re, y[q].im), VUnpackHi(y[q].re, y[q].im));
        } else {
          VStoreUnitPairs(wa + 2 * (aPos[0] + q * nStride), y[q].re, y[q].im);
        }
      } else if constexpr (kLast) {
        float* p0 = pDst + 2 * (aPos[0] + q * nStride);
        float* p1 = pDst + 2 * (aPos[1] + q * nStride);
        VStoreUnits(p0, p1, VUnpackLo(y[q].re, y[q].im));
        VStoreUnits(p0 + 4, p1 + 4, VUnpackHi(y[q].re, y[q].im));
      } else {
        float* p0 = wa + 2 * (aPos[0] + q * nStride);
        float* p1 = wa + 2 * (aPos[1] + q * nStride);
        VStoreUnits(p0, p1, y[q].re);
        VStoreUnits(p0 + 4, p1 + 4, y[q].im);
      }
    }
  }
}

// Radix-4 butterflies on vectors holding two interleaved complex values each (t = 0, 1),
// stored as split blocks: the t = 0 results at pT0, the t = 1 results at pT1; at level 4 the
// second unit's blocks follow the first unit's.
DSP_INLINE VF MulMinusIPairs(VF v) {
  const VF vSign = VUnpackLo(VSet1(0.0f), VSet1(-0.0f));  // 0, -0, 0, -0
  return VXor(VShuffle<0xB1>(v, v), vSign);              // (im, -re)
}

DSP_INLINE void FirstButterfly(VF u0, VF u1, VF u2, VF u3, float* pT0, float* pT1) {
  const VF s02 = VAdd(u0, u2), d02 = VSub(u0, u2), s13 = VAdd(u1, u3);
  const VF m13 = MulMinusIPairs(VSub(u1, u3));
  const VF y0 = VAdd(s02, s13), y2 = VSub(s02, s13), y1 = VAdd(d02, m13), y3 = VSub(d02, m13);
  const VF a = VUnpackLo(y0, y1), b = VUnpackLo(y2, y3);  // t = 0: y0r y1r y0i y1i | y2r y3r y2i y3i
  const VF c = VUnpackHi(y0, y1), d = VUnpackHi(y2, y3);  // t = 1
  VStoreUnitPairs(pT0, VShuffle<0x44>(a, b), VShuffle<0xEE>(a, b));
  VStoreUnitPairs(pT1, VShuffle<0x44>(c, d), VShuffle<0xEE>(c, d));
}

// First pass fused with the bit-reversal permutation, reading the interleaved source. For
// each m the butterflies of h = 0 and h = 1 write neighbouring blocks; level 4 runs them as
// its two units.
void FirstPassFused(const float* pSrc, float* wa, int32_t n, const int32_t* pTable) {
  const int32_t nEighth = n / 8;
  for (int32_t m = 0; m < n / 16; ++m) {
    const int32_t b = pTable[4 * m];
#pragma GCC unroll 2
    for (int32_t h = 0; h < 2; h += kUnits) {
      VF u[4];
#pragma GCC unroll 4
      for (int32_t r = 0; r < 4; ++r) {
        u[r] = VLoadUnits(pSrc + 2 * (b + (2 * r + h) * nEighth), pSrc + 2 * (b + (2 * r + 1) * nEighth));
      }
      const int32_t nPos = 8 * m + 4 * h;
      FirstButterfly(u[0], u[1], u[2], u[3], wa + 2 * nPos, wa + 2 * (n / 2 + nPos));
    }
  }
}

// First pass of data already in bit-reversed order: block p holds u0, u2, u1, u3. The pairs
// of butterflies are blocks (p, p + 1), or at level 4 (p, p + 2) and (p + 1, p + 3).
void FirstPassBitReversed(const float* pData, float* wa, int32_t n) {
  constexpr int32_t kPartner = kUnits == 2 ? 16 : 8;  // floats from a t = 0 block to its t = 1 block
  for (int32_t p = 0; p < n / 4; p += 2 * kUnits) {
    const float* a = pData + 8 * p;
    const VF loA = VLoadUnits(a, a + 8), hiA = VLoadUnits(a + 4, a + 12);
    const VF loB = VLoadUnits(a + kPartner, a + kPartner + 8), hiB = VLoadUnits(a + kPartner + 4, a + kPartner + 12);
    FirstButterfly(VShuffle<0x44>(loA, loB), VShuffle<0x44>(hiA, hiB), VShuffle<0xEE>(loA, loB), VShuffle<0xEE>(hiA, hiB),
                   wa + 8 * p, wa + 8 * p + kPartner);
  }
}

// The passes after the first, the last one writing interleaved values to pDst.
void LaterPasses(float* wa, float* pDst, int32_t nOrder, const float* pTw) {
  const int32_t n = 1 << nOrder;
  for (int32_t d = 2; d < nOrder;) {
    const int32_t nRadix = FftPassRadix(nOrder, d);
    d += nRadix == 8 ? 3 : 2;
    const int32_t nLen = 1 << d;
    const bool bLast = d == nOrder;
    if (nLen / nRadix >= 8) {
      if (nRadix == 4) {
        bLast ? Pass<4, true, true>(wa, pDst, n, nLen, pTw) : Pass<4, false, true>(wa, pDst, n, nLen, pTw);
      } else {
        bLast ? Pass<8, true, true>(wa, pDst, n, nLen, pTw) : Pass<8, false, true>(wa, pDst, n, nLen, pTw);
      }
    } else {  // the second pass: four j per group
      nRadix == 4 ? Pass<4, false, false>(wa, pDst, n, nLen, pTw) : Pass<8, false, false>(wa, pDst, n, nLen, pTw);
    }
    pTw += 2 * (nRadix - 1) * (nLen / nRadix);
  }
}

inline void MoveComplex(float* pTo, const float* pFrom) { __builtin_memcpy(pTo, pFrom, 8); }

// x(n) to position rev(n): n = 4i + c goes to r(i) + rev2(c) N/4, r(i) from the table.
void BitReverse(const float* pSrc, float* pDst, int32_t n, const int32_t* pTable) {
  const int32_t nQuarter = n / 4;
  for (int32_t i = 0; i < nQuarter; ++i) {
    const int32_t r = pTable[i] / 2;
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t nFrom = 4 * i + c, nTo = r + kRev4[c] * nQuarter;
      if (pSrc != pDst) {
        MoveComplex(pDst + 2 * nTo, pSrc + 2 * nFrom);
      } else if (nFrom < nTo) {
        float aTmp[2];
        MoveComplex(aTmp, pDst + 2 * nTo);
        MoveComplex(pDst + 2 * nTo, pDst + 2 * nFrom);
        MoveComplex(pDst + 2 * nFrom, aTmp);
      }
    }
  }
}

DSP_STATUS ForwardComplex(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork) {
  if (pSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  if (pSpec->iId != FFT_SPEC_ID) return DSP_STATUS_WRONG_CONTEXT;
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  const int32_t nOrder = pSpec->iOrder;
  if (nOrder > kFftMaxBuiltOrder) return DSP_STATUS_BAD_FFT_ORDER;
  const bool bScale = pSpec->bScaleForward == 1;
  if (nOrder <= 5) {
    SmallKernel(pSrc, pDst, nOrder, bScale, pSpec->fScale);
    return DSP_STATUS_OK;
  }
  void* pOwnWork = nullptr;
  if (pWork == nullptr) {
    pWork = pOwnWork = DspMalloc(pSpec->iWorkSize);
    if (pWork == nullptr) return DSP_STATUS_NO_MEMORY;
  }
  auto* w = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(pWork) + 31) & ~uintptr_t{31});
  const int32_t n = 1 << nOrder;
  float* wa;
  if (nOrder <= kFusedMaxOrder) {
    wa = pDst != pSrc && IsAligned(pDst, 16) ? pDst : w;
    FirstPassFused(pSrc, wa, n, pSpec->pBitRevTable);
  } else {
    BitReverse(pSrc, pDst, n, pSpec->pBitRevTable);
    wa = IsAligned(pDst, 16) ? pDst : w;
    FirstPassBitReversed(pDst, wa, n);
  }
  LaterPasses(wa, pDst, nOrder, pSpec->pTwiddles);
  if (bScale) MulC(pDst, pSpec->fScale, pDst, 2 * n);
  DspFree(pOwnWork);
  return DSP_STATUS_OK;
}

}  // namespace

DSP_STATUS FftForward(float* pSrcDst, const tFftSpec* pSpec, void* pWork) {
  return ForwardComplex(pSrcDst, pSrcDst, pSpec, pWork);
}

DSP_STATUS FftInitAlloc(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint) {
  if (ppSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  int32_t cbSpec, cbInit, cbWork;
  const DSP_STATUS status = DspFftGetSize(nOrder, iFlag, iHint, &cbSpec, &cbInit, &cbWork);
  if (status != DSP_STATUS_OK) return status;
  // Refused before allocating: the blocked transform of these orders is not built.
  if (nOrder > kFftMaxBuiltOrder) return DSP_STATUS_BAD_FFT_ORDER;
  void* pSpecBlock = DspMalloc(cbSpec);
  if (pSpecBlock == nullptr) return DSP_STATUS_NO_MEMORY;
  void* pInitBlock = nullptr;
  if (cbInit > 0) {
    pInitBlock = DspMalloc(cbInit);
    if (pInitBlock == nullptr) {
      DspFree(pSpecBlock);
      return DSP_STATUS_NO_MEMORY;
    }
  }
  tFftSpec* pSpec = nullptr;
  const DSP_STATUS build = DspFftInit(&pSpec, nOrder, iFlag, iHint, pSpecBlock, pInitBlock);
  DspFree(pInitBlock);
  if (build != DSP_STATUS_OK) {
    DspFree(pSpecBlock);
    return build;
  }
  pSpec->bOwned = 1;
  *ppSpec = pSpec;
  return DSP_STATUS_OK;
}

#if DSP_LEVEL == 0 || DSP_LEVEL == 4
// Levels 0 to 3 share level 0's build.
DSP_STATUS FftFree(tFftSpec* pSpec) {
  if (pSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  if (pSpec->iId != FFT_SPEC_ID) return DSP_STATUS_WRONG_CONTEXT;
  pSpec->iId = 0;
  if (pSpec->bOwned == 1) DspFree(pSpec);
  return DSP_STATUS_OK;
}
#endif

}  // namespace DSP_LEVEL_NS
