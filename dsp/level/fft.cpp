// Forward complex FFT: straight-line kernels for orders 0-5, mixed radix-4/radix-8
// decimation in time for orders 6-17. The first step reads the input (through the permutation
// table, or bit-reversed beforehand) and covers the first pass, or the first two when both are
// radix 4, in registers; between passes the data is in the split layout (real parts of a
// block of positions, then their imaginary parts). A pass works on four consecutive j per
// unit; level 4 runs two units.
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

// Between passes the working array holds blocks of kLanes positions: their real parts, then
// their imaginary parts (four-lane blocks, eight-lane at level 4 so that a pass over
// neighbouring j loads and stores whole vectors). A unit always covers four positions; this
// is the offset in floats of the four real parts of position nPos, a multiple of 4.
constexpr int32_t BlockOffset(int32_t nPos) { return 2 * nPos - (nPos & (kLanes - 4)); }

struct Cplx {
  VF re, im;
};
DSP_INLINE Cplx CAdd(Cplx a, Cplx b) { return {VAdd(a.re, b.re), VAdd(a.im, b.im)}; }
DSP_INLINE Cplx CSub(Cplx a, Cplx b) { return {VSub(a.re, b.re), VSub(a.im, b.im)}; }
// Twiddle given as cos and -sin.
DSP_INLINE Cplx CMul(Cplx a, VF c, VF s) { return {VSub(VMul(a.re, c), VMul(a.im, s)), VAdd(VMul(a.re, s), VMul(a.im, c))}; }
// a - i b and a + i b, without forming -i b.
DSP_INLINE Cplx CSubI(Cplx a, Cplx b) { return {VAdd(a.re, b.im), VSub(a.im, b.re)}; }
DSP_INLINE Cplx CAddI(Cplx a, Cplx b) { return {VSub(a.re, b.im), VAdd(a.im, b.re)}; }

// Radix-4 DFT of values indexed by residue: y_q = sum of p_r e^(-2 pi i r q / 4).
DSP_INLINE void Dft4(Cplx p0, Cplx p1, Cplx p2, Cplx p3, Cplx* y) {
  const Cplx s02 = CAdd(p0, p2), d02 = CSub(p0, p2), s13 = CAdd(p1, p3), d13 = CSub(p1, p3);
  y[0] = CAdd(s02, s13);
  y[2] = CSub(s02, s13);
  y[1] = CSubI(d02, d13);
  y[3] = CAddI(d02, d13);
}

// Radix-8 DFT of the values load(r), indexed by residue r; store(q, y_q) takes the outputs.
// Loading and storing inside keeps half of the values live at a time.
template <class Load, class Store>
DSP_INLINE void Dft8(Load load, Store store) {
  Cplx e[4], o[4];
  Dft4(load(0), load(2), load(4), load(6), e);
  Dft4(load(1), load(3), load(5), load(7), o);
  const VF h = VSet1(kSqrtHalf);
  store(0, CAdd(e[0], o[0]));
  store(4, CSub(e[0], o[0]));
  store(2, CSubI(e[2], o[2]));
  store(6, CAddI(e[2], o[2]));
  const Cplx w1 = {VMul(VAdd(o[1].re, o[1].im), h), VMul(VSub(o[1].im, o[1].re), h)};  // (1 - i)/sqrt2
  store(1, CAdd(e[1], w1));
  store(5, CSub(e[1], w1));
  const Cplx w3 = {VMul(VSub(o[3].im, o[3].re), h), VMul(VAdd(o[3].re, o[3].im), h)};  // (-1 - i)/sqrt2, im negated
  store(3, Cplx{VAdd(e[3].re, w3.re), VSub(e[3].im, w3.im)});
  store(7, Cplx{VSub(e[3].re, w3.re), VAdd(e[3].im, w3.im)});
}

// Residue held at offset t of a radix-R group: t with its bits reversed.
constexpr int32_t kRev4[4] = {0, 2, 1, 3};
constexpr int32_t kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One pass of radix R and length M over the working array wa; the last pass writes
// interleaved values to pDst. Each unit takes four consecutive j of one group. kAdjacent: a
// group has eight or more j, and the units of a step take neighbouring j, so each value is one
// whole vector. Otherwise (four j per group, a radix-8 pass of length 32) the units take the
// same j in neighbouring groups.
template <int32_t R, bool kLast, bool kAdjacent>
void Pass(float* wa, float* pDst, int32_t n, int32_t nLen, const float* pTw) {
  static_assert(kAdjacent || (R == 8 && !kLast), "four j per group only in the second pass");
  const int32_t nStride = kAdjacent ? nLen / R : 4;
  const int32_t nStep = 2 * nStride;  // floats from one t to the next, when adjacent
  constexpr int32_t kTwBlock = (R - 1) * 8;
  for (int32_t nGroup = 0; nGroup < n; nGroup += kAdjacent ? nLen : kUnits * nLen) {
    const float* pTwJ = pTw;
    for (int32_t j = 0; j < nStride; j += kLanes, pTwJ += kUnits * kTwBlock) {
      float* p0 = wa + BlockOffset(nGroup + j);
      float* p1 = wa + BlockOffset(nGroup + (kAdjacent ? j + 4 : nLen));
      float* pOut = pDst + 2 * (nGroup + j);
      // The block of offset t: two bases and three multiples of the step, not eight addresses.
      auto at = [&](float* p, int32_t t) { return kAdjacent ? p + (t / 4) * 4 * nStep + (t % 4) * nStep : p + BlockOffset(4 * t); };
      auto load = [&](int32_t r) {
        const int32_t t = R == 4 ? kRev4[r] : kRev8[r];
        const float* pRe = at(p0, t);
        if constexpr (!kAdjacent) {
          const float* pRe1 = at(p1, t);
          const Cplx x = {VLoadUnits(pRe, pRe1), VLoadUnits(pRe + kLanes, pRe1 + kLanes)};
          return r == 0 ? x : CMul(x, VLoadEachUnit(pTwJ + (r - 1) * 8), VLoadEachUnit(pTwJ + (r - 1) * 8 + 4));
        } else {
          const Cplx x = {VLoad(pRe), VLoad(pRe + kLanes)};
          const float* pC = pTwJ + (r - 1) * 8;
          return r == 0 ? x : CMul(x, VLoadUnits(pC, pC + kTwBlock), VLoadUnits(pC + 4, pC + kTwBlock + 4));
        }
      };
      auto store = [&](int32_t q, Cplx y) {
        if constexpr (kLast) {
          VStoreInterleaved(at(pOut, q), y.re, y.im);
        } else if constexpr (kAdjacent) {
          VStore(at(p0, q), y.re);
          VStore(at(p0, q) + kLanes, y.im);
        } else {
          VStoreUnits(at(p0, q), at(p1, q), y.re);
          VStoreUnits(at(p0, q) + kLanes, at(p1, q) + kLanes, y.im);
        }
      };
      if constexpr (R == 4) {
        Cplx y[4];
        Dft4(load(0), load(1), load(2), load(3), y);
        for (int32_t q = 0; q < 4; ++q) store(q, y[q]);
      } else {
        Dft8(load, store);
      }
    }
  }
}

// ---- First step: the first two or four bits --------------------------------------------------

// The first step works on groups of 16 positions: group g ends up holding the 16-point DFT of
// x_e, e = 0..15, the sixteen inputs its positions hold in bit-reversed order. A radix-4
// butterfly without twiddles combines the four x_e of one residue a = e mod 4; its results
// belong at positions 4 rev2(a) .. + 3 of the group. Until the butterfly's results are split,
// each unit of a vector carries two groups (t = 0, 1) as two interleaved complex values.

// Inputs read through the permutation table from the interleaved source in natural order.
// Group g holds x(s + e N/16) with s = rev(g) over order - 4 bits; step m takes the groups
// m and m + N/32 (t = 1), and at level 4 also m + N/64 (unit 1), whose s follow those of
// unit 0, so each x_e is one load.
struct PermutedSource {
  const float* pSrc;
  const int32_t* pTable;
  int32_t n;
  int32_t Steps() const { return n / (32 * kUnits); }
  int32_t Group(int32_t m, int32_t u, int32_t t) const { return m + u * (n / 64) + t * (n / 32); }
  DSP_INLINE void Load(int32_t m, int32_t a, VF* u) const {
    const float* p = pSrc + 2 * pTable[8 * m] + 2 * a * (n / 16);  // entry 8m is s, an element index
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; ++r) u[r] = VLoad(p + r * (n / 2));
  }
};

// Inputs already in bit-reversed order, interleaved: the inputs of residue a are the four
// values at positions 4 rev2(a) of a group, in the order x_a, x_(a+8), x_(a+4), x_(a+12).
struct BitReversedSource {
  const float* pData;
  int32_t n;
  int32_t Steps() const { return n / (32 * kUnits); }
  int32_t Group(int32_t m, int32_t u, int32_t t) const { return 2 * kUnits * m + u + kUnits * t; }
  DSP_INLINE void Load(int32_t m, int32_t a, VF* u) const {
    const int32_t nOff = 8 * kRev4[a];
    const float* p0 = pData + 32 * Group(m, 0, 0) + nOff;
    const float* p1 = pData + 32 * Group(m, 1, 0) + nOff;
    const int32_t nT1 = 32 * kUnits;  // floats from a t = 0 group to its t = 1 group
    const VF lo0 = VLoadUnits(p0, p1), hi0 = VLoadUnits(p0 + 4, p1 + 4);
    const VF lo1 = VLoadUnits(p0 + nT1, p1 + nT1), hi1 = VLoadUnits(p0 + nT1 + 4, p1 + nT1 + 4);
    u[0] = VShuffle<0x44>(lo0, lo1);
    u[2] = VShuffle<0xEE>(lo0, lo1);
    u[1] = VShuffle<0x44>(hi0, hi1);
    u[3] = VShuffle<0xEE>(hi0, hi1);
  }
};

// The radix-4 butterfly on vectors of pairs u_r = x_(a + 4r) of the groups t = 0, 1; the results
// split into four real and four imaginary parts per group.
DSP_INLINE void FirstButterfly(const VF* u, Cplx* pT0, Cplx* pT1) {
  const VF vSign = VUnpackLo(VSet1(0.0f), VSet1(-0.0f));  // 0, -0, 0, -0
  const VF s02 = VAdd(u[0], u[2]), d02 = VSub(u[0], u[2]), s13 = VAdd(u[1], u[3]), d13 = VSub(u[1], u[3]);
  const VF m13 = VXor(VShuffle<0xB1>(d13, d13), vSign);  // -i (u1 - u3)
  const VF y0 = VAdd(s02, s13), y2 = VSub(s02, s13), y1 = VAdd(d02, m13), y3 = VSub(d02, m13);
  const VF a = VUnpackLo(y0, y1), b = VUnpackLo(y2, y3);  // t = 0: y0r y1r y0i y1i | y2r y3r y2i y3i
  const VF c = VUnpackHi(y0, y1), d = VUnpackHi(y2, y3);  // t = 1
  *pT0 = {VShuffle<0x44>(a, b), VShuffle<0xEE>(a, b)};
  *pT1 = {VShuffle<0x44>(c, d), VShuffle<0xEE>(c, d)};
}

DSP_INLINE void StoreUnits(float* p0, float* p1, int32_t nPos, Cplx v) {
  const int32_t nOff = BlockOffset(nPos);
  VStoreUnits(p0 + nOff, p1 + nOff, v.re);
  VStoreUnits(p0 + nOff + kLanes, p1 + nOff + kLanes, v.im);
}

// The radix-4 butterflies of every group into the working array; with kFuse16 also the
// radix-4 pass of length 16 (twiddles pTw), in registers. All inputs of a step are read before
// its results are stored, so the source may be the working array itself.
template <bool kFuse16, class Source>
void FirstStep(const Source src, float* wa, const float* pTw) {
  VF aCos[4], aSin[4];
  if constexpr (kFuse16) {
    for (int32_t a = 1; a < 4; ++a) {
      aCos[a] = VLoadEachUnit(pTw + 8 * (a - 1));
      aSin[a] = VLoadEachUnit(pTw + 8 * (a - 1) + 4);
    }
  }
  for (int32_t m = 0; m < src.Steps(); ++m) {
    Cplx z[2][4];  // per group t and residue a, four positions
#pragma GCC unroll 4
    for (int32_t a = 0; a < 4; ++a) {
      VF u[4];
      src.Load(m, a, u);
      FirstButterfly(u, &z[0][a], &z[1][a]);
    }
#pragma GCC unroll 2
    for (int32_t t = 0; t < 2; ++t) {
      float* p0 = wa + 32 * src.Group(m, 0, t);
      float* p1 = wa + 32 * src.Group(m, kUnits - 1, t);
      if constexpr (kFuse16) {
        Cplx y[4];
        Dft4(z[t][0], CMul(z[t][1], aCos[1], aSin[1]), CMul(z[t][2], aCos[2], aSin[2]), CMul(z[t][3], aCos[3], aSin[3]), y);
#pragma GCC unroll 4
        for (int32_t q = 0; q < 4; ++q) StoreUnits(p0, p1, 4 * q, y[q]);
      } else {
#pragma GCC unroll 4
        for (int32_t a = 0; a < 4; ++a) StoreUnits(p0, p1, 4 * kRev4[a], z[t][a]);
      }
    }
  }
}

// The first step of the plan (a radix-4 second pass is fused into it); the later passes, the
// last one writing interleaved values to pDst.
template <class Source>
void Transform(const Source src, float* wa, float* pDst, int32_t nOrder, const float* pTw) {
  const int32_t n = 1 << nOrder;
  int32_t d = 2;
  if (FftPassRadix(nOrder, 2) == 4) {
    FirstStep<true>(src, wa, pTw);
    d = 4;
    pTw += 24;
  } else {
    FirstStep<false>(src, wa, pTw);
  }
  while (d < nOrder) {
    const int32_t nRadix = FftPassRadix(nOrder, d);
    d += nRadix == 8 ? 3 : 2;
    const int32_t nLen = 1 << d;
    const bool bLast = d == nOrder;
    if (nLen / nRadix < 8) {  // a radix-8 second pass: four j per group
      Pass<8, false, false>(wa, pDst, n, nLen, pTw);
    } else if (nRadix == 4) {
      bLast ? Pass<4, true, true>(wa, pDst, n, nLen, pTw) : Pass<4, false, true>(wa, pDst, n, nLen, pTw);
    } else {
      bLast ? Pass<8, true, true>(wa, pDst, n, nLen, pTw) : Pass<8, false, true>(wa, pDst, n, nLen, pTw);
    }
    pTw += 2 * (nRadix - 1) * (nLen / nRadix);
  }
}

// x(n) to position rev(n), pSrc and pDst distinct. Table entry i < N/16 is 2 x 4 rev(i) over
// order - 4 bits: value c of the four at 4i in each quarter q moves to position
// 4 rev(i) + rev2(c) N/4 + rev2(q), so each c fills four neighbouring positions. A vector holds
// the values c and c + 1 per unit (c + 2 and c + 3 in the second unit at level 4).
void BitReverseCopy(const float* pSrc, float* pDst, int32_t n, const int32_t* pTable) {
  const int32_t nQuarter = n / 4;
  for (int32_t i = 0; i < n / 16; ++i) {
    float* pTo = pDst + pTable[i];
#pragma GCC unroll 2
    for (int32_t c = 0; c < 4; c += 2 * kUnits) {
      VF v[4];
#pragma GCC unroll 4
      for (int32_t q = 0; q < 4; ++q) v[q] = VLoad(pSrc + 2 * (q * nQuarter + 4 * i + c));
      // Values c + 1 land a half of pDst (n floats) after values c.
      float* pC = pTo + 2 * kRev4[c] * nQuarter;
      float* pC2 = pTo + 2 * kRev4[c + 2 * (kUnits - 1)] * nQuarter;
      VStoreUnits(pC, pC2, VShuffle<0x44>(v[0], v[2]));
      VStoreUnits(pC + 4, pC2 + 4, VShuffle<0x44>(v[1], v[3]));
      VStoreUnits(pC + n, pC2 + n, VShuffle<0xEE>(v[0], v[2]));
      VStoreUnits(pC + n + 4, pC2 + n + 4, VShuffle<0xEE>(v[1], v[3]));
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
  if (nOrder <= kFusedMaxOrder) {
    Transform(PermutedSource{pSrc, pSpec->pBitRevTable, n}, w, pDst, nOrder, pSpec->pTwiddles);
  } else {
    BitReverseCopy(pSrc, w, n, pSpec->pBitRevTable);
    Transform(BitReversedSource{w, n}, w, pDst, nOrder, pSpec->pTwiddles);
  }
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
