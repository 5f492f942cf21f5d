// The mixed radix-4/radix-8 decimation-in-time machinery every transform of a level's build is
// made of: the first step, which reads the input (through the permutation table, or already
// bit-reversed) and covers the first pass, or the first two when both are radix 4, in
// registers; the later passes over the split layout (real parts of a block of positions, then
// their imaginary parts); sinks that take the last pass's results. A pass works on four
// consecutive j per unit; level 4 runs two units.
//
// The inverse direction runs the forward arithmetic on values whose real and imaginary parts
// are exchanged: that is the inverse transform, with every product taken with the conjugate
// twiddle and every -i turned into +i, operation for operation. So only the first step reads
// and the last pass writes the other way round; the passes between are the forward ones.
#pragma once

#include <cstring>
#include <type_traits>

#include "dsp/fft_internal.h"
#include "dsp/level/simd.h"

namespace DSP_LEVEL_NS {
namespace {

constexpr float kSqrtHalf = 0.70710677f;  // 0x3F3504F3

// ---- Orders 0-5 ----------------------------------------------------------------------------

// cos and sin of 2 pi t / 32, t = 0..15, from the constant sine table.
inline float Sin32(int32_t t) { return FFT_SINE_TABLE_1024[32 * t]; }

template <bool kInverse>
void SmallKernel(const float* pSrc, float* pDst, int32_t nOrder, bool bScale, float fScale) {
  const int32_t n = 1 << nOrder;
  constexpr int kRe = kInverse ? 1 : 0, kIm = 1 - kRe;
  float re[32], im[32];
  for (int32_t i = 0; i < n; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < nOrder; ++b) r |= ((i >> b) & 1) << (nOrder - 1 - b);
    re[r] = pSrc[2 * i + kRe];
    im[r] = pSrc[2 * i + kIm];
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
    pDst[2 * i + kRe] = bScale ? re[i] * fScale : re[i];
    pDst[2 * i + kIm] = bScale ? im[i] * fScale : im[i];
  }
}

// ---- Butterflies ---------------------------------------------------------------------------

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
DSP_INLINE Cplx CSwap(Cplx a) { return {a.im, a.re}; }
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

// ---- Sinks: where a pass puts the results of positions nPos .. nPos + kLanes - 1 ------------

// The split layout (nPos a multiple of kLanes).
struct SplitSink {
  float* wa;
  DSP_INLINE void Store(int32_t nPos, Cplx y) const {
    VStore(wa + 2 * nPos, y.re);
    VStore(wa + 2 * nPos + kLanes, y.im);
  }
};
// Interleaved complex values.
struct InterleavedSink {
  float* p;
  DSP_INLINE void Store(int32_t nPos, Cplx y) const { VStoreInterleaved(p + 2 * nPos, y.re, y.im); }
};
// Real parts to one array, imaginary parts to another.
struct SplitArraySink {
  float* pRe;
  float* pIm;
  DSP_INLINE void Store(int32_t nPos, Cplx y) const {
    VStore(pRe + nPos, y.re);
    VStore(pIm + nPos, y.im);
  }
};
// Back from the exchanged parts of the inverse direction.
template <class Sink>
struct SwappedSink {
  Sink sink;
  DSP_INLINE void Store(int32_t nPos, Cplx y) const { sink.Store(nPos, CSwap(y)); }
};

// ---- Passes ----------------------------------------------------------------------------------

// One pass of radix R and length nLen over the n positions of the split-layout array wa;
// the results go to sink, which may write wa itself. Each unit takes four consecutive j of
// one group. kAdjacent: a group has eight or more j, and the units of a step take neighbouring
// j, so each value is one whole vector. Otherwise (four j per group, a radix-8 pass of length
// 32) the units take the same j in neighbouring groups, and the results go back into wa.
// kSwapIn reads the values with their parts exchanged (a pass of the inverse direction on its
// own, with a swapped sink). The twiddles of position j are the same in every group.
template <int32_t R, bool kAdjacent, bool kSwapIn = false, class Sink = SplitSink>
void Pass(float* wa, Sink sink, int32_t n, int32_t nLen, const float* pTw) {
  const int32_t nStride = kAdjacent ? nLen / R : 4;
  const int32_t nStep = 2 * nStride;  // floats from one t to the next, when adjacent
  constexpr int32_t kTwBlock = (R - 1) * 8;
  for (int32_t nGroup = 0; nGroup < n; nGroup += kAdjacent ? nLen : kUnits * nLen) {
    const float* pTwJ = pTw;
    for (int32_t j = 0; j < nStride; j += kLanes, pTwJ += kUnits * kTwBlock) {
      float* p0 = wa + BlockOffset(nGroup + j);
      float* p1 = wa + BlockOffset(nGroup + (kAdjacent ? j + 4 : nLen));
      // The block of offset t: two bases and three multiples of the step, not eight addresses.
      auto at = [&](float* p, int32_t t) { return kAdjacent ? p + (t / 4) * 4 * nStep + (t % 4) * nStep : p + BlockOffset(4 * t); };
      auto load = [&](int32_t r) {
        const int32_t t = R == 2 ? r : R == 4 ? kRev4[r] : kRev8[r];
        const float* pRe = at(p0, t);
        Cplx x;
        if constexpr (!kAdjacent) {
          const float* pRe1 = at(p1, t);
          x = {VLoadUnits(pRe, pRe1), VLoadUnits(pRe + kLanes, pRe1 + kLanes)};
        } else {
          x = {VLoad(pRe), VLoad(pRe + kLanes)};
        }
        if constexpr (kSwapIn) x = CSwap(x);
        if (r == 0) return x;
        const float* pC = pTwJ + (r - 1) * 8;
        if constexpr (!kAdjacent) return CMul(x, VLoadEachUnit(pC), VLoadEachUnit(pC + 4));
        return CMul(x, VLoadUnits(pC, pC + kTwBlock), VLoadUnits(pC + 4, pC + kTwBlock + 4));
      };
      auto store = [&](int32_t q, Cplx y) {
        if constexpr (kAdjacent) {
          sink.Store(nGroup + j + q * nStride, y);
        } else {
          static_assert(std::is_same_v<Sink, SplitSink> && !kSwapIn, "four j per group only inside a transform");
          VStoreUnits(at(p0, q), at(p1, q), y.re);
          VStoreUnits(at(p0, q) + kLanes, at(p1, q) + kLanes, y.im);
        }
      };
      if constexpr (R == 2) {
        const Cplx a = load(0), b = load(1);
        store(0, CAdd(a, b));
        store(1, CSub(a, b));
      } else if constexpr (R == 4) {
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

// Values i, i + 1 of separate real and imaginary arrays as two interleaved complex values.
DSP_INLINE __m128 LoadPair(const float* pRe, const float* pIm) {
  const __m128 re = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pRe)));
  const __m128 im = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pIm)));
  return _mm_unpacklo_ps(re, im);
}
// The same for every unit of a vector: values i, i + 1 in unit 0 and i + 2, i + 3 in unit 1.
DSP_INLINE VF LoadPairs(const float* pRe, const float* pIm) {
#if DSP_LEVEL == 4
  const __m128 re = _mm_loadu_ps(pRe), im = _mm_loadu_ps(pIm);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(re, im)), _mm_unpackhi_ps(re, im), 1);
#else
  return LoadPair(pRe, pIm);
#endif
}

// Inputs read through the permutation table in natural order, interleaved (pIm null) or from
// two arrays. Group g holds x(s + e N/16) with s = rev(g) over order - 4 bits; step m takes
// the groups m and m + N/32 (t = 1), and at level 4 also m + N/64 (unit 1), whose s follow
// those of unit 0, so each x_e is one load.
struct PermutedSource {
  const float* pSrc;
  const float* pIm;  // null: pSrc interleaved; else pSrc the real parts
  const int32_t* pTable;
  int32_t n;
  int32_t Steps() const { return n / (32 * kUnits); }
  int32_t Group(int32_t m, int32_t u, int32_t t) const { return m + u * (n / 64) + t * (n / 32); }
  DSP_INLINE void Load(int32_t m, int32_t a, VF* u) const {
    const int32_t s = pTable[8 * m] + a * (n / 16);  // entry 8m is s, an element index
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; ++r) {
      const int32_t i = s + r * (n / 4);
      u[r] = pIm == nullptr ? VLoad(pSrc + 2 * i) : LoadPairs(pSrc + i, pIm + i);
    }
  }
};

// Inputs already in bit-reversed order, interleaved (pIm null) or from two arrays: the inputs
// of residue a are the four values at positions 4 rev2(a) of a group, in the order x_a,
// x_(a+8), x_(a+4), x_(a+12).
struct BitReversedSource {
  const float* pData;
  const float* pIm;
  int32_t n;
  int32_t Steps() const { return n / (32 * kUnits); }
  int32_t Group(int32_t m, int32_t u, int32_t t) const { return 2 * kUnits * m + u + kUnits * t; }
  DSP_INLINE void Load(int32_t m, int32_t a, VF* u) const {
    const int32_t nOff = 4 * kRev4[a];  // element offset in the group
    const int32_t i0 = 16 * Group(m, 0, 0) + nOff, i1 = 16 * Group(m, 1, 0) + nOff;
    const int32_t nT1 = 16 * kUnits;  // elements from a t = 0 group to its t = 1 group
    VF lo0, hi0, lo1, hi1;
    if (pIm == nullptr) {
      const float* p0 = pData + 2 * i0;
      const float* p1 = pData + 2 * i1;
      lo0 = VLoadUnits(p0, p1), hi0 = VLoadUnits(p0 + 4, p1 + 4);
      lo1 = VLoadUnits(p0 + 2 * nT1, p1 + 2 * nT1), hi1 = VLoadUnits(p0 + 2 * nT1 + 4, p1 + 2 * nT1 + 4);
    } else {
      auto pairs = [&](int32_t i) {
#if DSP_LEVEL == 4
        return _mm256_insertf128_ps(_mm256_castps128_ps256(LoadPair(pData + i, pIm + i)),
                                    LoadPair(pData + i + (i1 - i0), pIm + i + (i1 - i0)), 1);
#else
        return LoadPair(pData + i, pIm + i);
#endif
      };
      lo0 = pairs(i0), hi0 = pairs(i0 + 2), lo1 = pairs(i0 + nT1), hi1 = pairs(i0 + nT1 + 2);
    }
    u[0] = VShuffle<0x44>(lo0, lo1);
    u[2] = VShuffle<0xEE>(lo0, lo1);
    u[1] = VShuffle<0x44>(hi0, hi1);
    u[3] = VShuffle<0xEE>(hi0, hi1);
  }
};

// The radix-4 butterfly on vectors of pairs u_r = x_(a + 4r) of the groups t = 0, 1; the results
// split into four real and four imaginary parts per group. The inverse direction turns -i into
// +i and hands its results on with their parts exchanged.
template <bool kInverse>
DSP_INLINE void FirstButterfly(const VF* u, Cplx* pT0, Cplx* pT1) {
  const VF vSign = kInverse ? VUnpackLo(VSet1(-0.0f), VSet1(0.0f)) : VUnpackLo(VSet1(0.0f), VSet1(-0.0f));
  const VF s02 = VAdd(u[0], u[2]), d02 = VSub(u[0], u[2]), s13 = VAdd(u[1], u[3]), d13 = VSub(u[1], u[3]);
  const VF m13 = VXor(VShuffle<0xB1>(d13, d13), vSign);  // -i (u1 - u3), or +i
  const VF y0 = VAdd(s02, s13), y2 = VSub(s02, s13), y1 = VAdd(d02, m13), y3 = VSub(d02, m13);
  const VF a = VUnpackLo(y0, y1), b = VUnpackLo(y2, y3);  // t = 0: y0r y1r y0i y1i | y2r y3r y2i y3i
  const VF c = VUnpackHi(y0, y1), d = VUnpackHi(y2, y3);  // t = 1
  *pT0 = {VShuffle<0x44>(a, b), VShuffle<0xEE>(a, b)};
  *pT1 = {VShuffle<0x44>(c, d), VShuffle<0xEE>(c, d)};
  if constexpr (kInverse) {
    *pT0 = CSwap(*pT0);
    *pT1 = CSwap(*pT1);
  }
}

DSP_INLINE void StoreUnits(float* p0, float* p1, int32_t nPos, Cplx v) {
  const int32_t nOff = BlockOffset(nPos);
  VStoreUnits(p0 + nOff, p1 + nOff, v.re);
  VStoreUnits(p0 + nOff + kLanes, p1 + nOff + kLanes, v.im);
}

// The radix-4 butterflies of every group into the working array; with kFuse16 also the
// radix-4 pass of length 16 (twiddles pTw), in registers. All inputs of a step are read before
// its results are stored, so the source may be the working array itself.
template <bool kInverse, bool kFuse16, class Source>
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
      FirstButterfly<kInverse>(u, &z[0][a], &z[1][a]);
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

// Floats of twiddle blocks that the passes of an order-n plan take before the pass that
// leaves nBits covered.
inline int32_t PassTwiddleOffset(int32_t nOrder, int32_t nBits) {
  int32_t nFloats = 0;
  for (int32_t d = 2; d < nOrder;) {
    const int32_t nRadix = FftPassRadix(nOrder, d);
    d += nRadix == 8 ? 3 : 2;
    if (d >= nBits) break;
    nFloats += 2 * (nRadix - 1) * ((1 << d) / nRadix);
  }
  return nFloats;
}

// One pass of the plan over wa, the results into sink.
template <bool kSwapIn = false, class Sink>
DSP_INLINE void PlanPass(int32_t nRadix, float* wa, Sink sink, int32_t n, int32_t nLen, const float* pTw) {
  if (nRadix == 4) {
    Pass<4, true, kSwapIn>(wa, sink, n, nLen, pTw);
  } else {
    Pass<8, true, kSwapIn>(wa, sink, n, nLen, pTw);
  }
}

// Exchanges the real and imaginary parts of the n positions of a split-layout array.
inline void SwapParts(float* wa, int32_t n) {
  for (int32_t i = 0; i < n; i += kLanes) {
    const VF re = VLoad(wa + 2 * i), im = VLoad(wa + 2 * i + kLanes);
    VStore(wa + 2 * i, im);
    VStore(wa + 2 * i + kLanes, re);
  }
}

// The passes of the plan of order nOrder (twiddles pTw) until nStopBits are covered (the
// order, for a whole transform), from src through the working array wa; the last pass writes
// into sink, which is either wa itself (a SplitSink of wa: the results stay in the split
// layout) or another array. nQuarters > 1 runs the passes after the first step on each
// quarter of wa in turn, each while it is in the caches; a pass length must stay within a
// quarter, and the sink must be wa.
template <bool kInverse, class Source, class Sink>
void Transform(const Source src, float* wa, Sink sink, int32_t nOrder, const float* pTw, int32_t nStopBits,
               int32_t nQuarters = 1) {
  constexpr bool kIntoWa = std::is_same_v<Sink, SplitSink>;
  const int32_t n = 1 << nOrder;
  const bool bFuse = FftPassRadix(nOrder, 2) == 4;
  bFuse ? FirstStep<kInverse, true>(src, wa, pTw) : FirstStep<kInverse, false>(src, wa, pTw);
  const int32_t nFirst = bFuse ? 4 : 2;
  const int32_t nPart = n / nQuarters;
  for (int32_t nQ = 0; nQ < nQuarters; ++nQ) {
    float* wq = wa + 2 * nQ * nPart;
    const float* pTwPass = pTw + (bFuse ? 24 : 0);
    for (int32_t d = nFirst; d < nStopBits;) {
      const int32_t nRadix = FftPassRadix(nOrder, d);
      d += nRadix == 8 ? 3 : 2;
      const int32_t nLen = 1 << d;
      if (nLen / nRadix < 8) {  // a radix-8 second pass: four j per group
        Pass<8, false>(wq, SplitSink{wq}, nPart, nLen, pTwPass);
      } else if (kIntoWa || d < nStopBits) {
        PlanPass(nRadix, wq, SplitSink{wq}, nPart, nLen, pTwPass);
      } else if constexpr (kInverse) {
        PlanPass(nRadix, wq, SwappedSink<Sink>{sink}, nPart, nLen, pTwPass);
      } else {
        PlanPass(nRadix, wq, sink, nPart, nLen, pTwPass);
      }
      pTwPass += 2 * (nRadix - 1) * (nLen / nRadix);
    }
  }
  if (kInverse && kIntoWa) SwapParts(wa, n);
}

// ---- Bit reversal through the quarter table -----------------------------------------------

// x(n) to position rev(n) in groups of sixteen values. The first N/16 entries of the table are
// 2 x 4 rev(i) over order - 4 bits: value c of the four at 4i in each quarter q belongs at
// 4 rev(i) + rev2(c) N/4 + rev2(q), so group i fills the positions of group rev(i) and each c
// fills four neighbouring positions. Pairs of complex values move as one SSE vector.
struct Group16 {
  __m128 v[4][2];  // quarter q, values 2h and 2h + 1
};
DSP_INLINE Group16 LoadGroup16(const float* pSrc, int32_t n, int32_t i) {
  Group16 g;
  for (int32_t q = 0; q < 4; ++q) {
    for (int32_t h = 0; h < 2; ++h) g.v[q][h] = _mm_loadu_ps(pSrc + 2 * (q * (n / 4) + 4 * i + 2 * h));
  }
  return g;
}
// The group's values at the positions they belong to; nTo = 4 rev(i).
DSP_INLINE void StoreGroup16(float* pDst, int32_t n, int32_t nTo, const Group16& g) {
  for (int32_t c = 0; c < 4; ++c) {
    float* p = pDst + 2 * (kRev4[c] * (n / 4) + nTo);
    const int32_t h = c / 2;
    if (c % 2 == 0) {
      _mm_storeu_ps(p, _mm_movelh_ps(g.v[0][h], g.v[2][h]));
      _mm_storeu_ps(p + 4, _mm_movelh_ps(g.v[1][h], g.v[3][h]));
    } else {
      _mm_storeu_ps(p, _mm_movehl_ps(g.v[2][h], g.v[0][h]));
      _mm_storeu_ps(p + 4, _mm_movehl_ps(g.v[3][h], g.v[1][h]));
    }
  }
}

// In place: group i and group rev(i) trade places.
inline void FftBitReverseInPlace(float* pData, int32_t n, const int32_t* pTable) {
  for (int32_t i = 0; i < n / 16; ++i) {
    const int32_t j = pTable[i] / 8;
    if (j < i) continue;
    const Group16 gi = LoadGroup16(pData, n, i);
    if (j != i) {
      const Group16 gj = LoadGroup16(pData, n, j);
      StoreGroup16(pData, n, 4 * i, gj);
    }
    StoreGroup16(pData, n, 4 * j, gi);
  }
}

// pSrc and pDst distinct. Up to 65536 values the source is read in order (from the end of each
// quarter down) and each group is stored where it belongs. Above, the arrays outgrow the caches
// and stores to scattered lines cost more than loads from them, so each group of the
// destination is gathered from the source and written in order.
inline void FftBitReverseCopy(const float* pSrc, float* pDst, int32_t n, const int32_t* pTable) {
  if (n <= 65536) {
    for (int32_t i = n / 16 - 1; i >= 0; --i) StoreGroup16(pDst, n, pTable[i] / 2, LoadGroup16(pSrc, n, i));
  } else {
    for (int32_t i = 0; i < n / 16; ++i) StoreGroup16(pDst, n, 4 * i, LoadGroup16(pSrc, n, pTable[i] / 8));
  }
}

// The transform of data already in bit-reversed order (orders 6-17), in the data itself: with
// bInterleave the result comes back interleaved, else it stays in the split layout. Data that is
// not 16-byte aligned and must come back interleaved is worked on in the work buffer instead,
// where the passes' vectors do not straddle cache lines.
inline void FftTransformBitReversed(float* pData, int32_t nOrder, const float* pTw, float* pWork, bool bInterleave) {
  const BitReversedSource src{pData, nullptr, 1 << nOrder};
  if (bInterleave) {
    Transform<false>(src, IsAligned(pData, 16) ? pData : pWork, InterleavedSink{pData}, nOrder, pTw, nOrder);
  } else {
    Transform<false>(src, pData, SplitSink{pData}, nOrder, pTw, nOrder);
  }
}

}  // namespace
}  // namespace DSP_LEVEL_NS
