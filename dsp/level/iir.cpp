// IIR filter of any order in transposed direct form II, with a block path whose recursion
// produces four outputs per step from look-ahead weights. Orders 1 to 4 (the engine's) compute
// the feed-forward part on the way and keep the recursion in registers; higher orders run a
// feed-forward pass into the work buffer first. Both give the same bits. The filter also runs
// the two biquad cascade forms, which no operation of the primitives creates but tests do.
#include "dsp/level/simd.h"

namespace DSP_LEVEL_NS {
namespace {

constexpr int64_t kInt32Max = 0x7FFFFFFF;

inline int64_t RoundUp16(int64_t cb) { return (cb + 15) & ~int64_t{15}; }
inline float* At(uint8_t* pBase, int64_t cbOffset) { return reinterpret_cast<float*>(pBase + cbOffset); }

// One sample through the delay line: y = tb0 x + d0, then d[k] = (tb[k+1] x - ta[k+1] y) + d[k+1].
inline float Step(float x, const float* tb, const float* ta, float* d, int32_t n) {
  const float y = x * tb[0] + d[0];
  for (int32_t k = 0; k < n; ++k) d[k] = (tb[k + 1] * x - ta[k + 1] * y) + d[k + 1];
  return y;
}

// Weights of y[m-k] in y[m..m+3] and of the work values in the four outputs.
// pA holds a0..aN; the recursion coefficients are c[k] = ak x (0 - 1/a0), 0 beyond N.
void BuildLookAhead(const float* pA, float inv, int32_t n, float* pOut) {
  auto C = [&](int32_t k) { return k <= n ? pA[k] * (0.0f - inv) : 0.0f; };
  for (int32_t k = 1; k <= n; ++k) {
    float* g = pOut + 4 * (k - 1);
    g[0] = C(k);
    g[1] = C(k) * C(1);
    if (k + 1 <= n) g[1] = g[1] + C(k + 1);
    g[2] = g[1] * C(1) + C(2) * g[0];
    if (k + 2 <= n) g[2] = g[2] + C(k + 2);
    g[3] = g[2] * C(1) + C(2) * g[1] + C(3) * g[0];
    if (k + 3 <= n) g[3] = g[3] + C(k + 3);
  }
  const float h1 = C(1), h2 = pOut[1], h3 = pOut[2];
  float* r = pOut + 4 * n;
  const float rows[12] = {1, h1, h2, h3, 0, 1, h1, h2, 0, 0, 1, h1};
  for (int i = 0; i < 12; ++i) r[i] = rows[i];
}

// Vectors of four floats per unit (__m128, and VF at level 4) share these helpers; arithmetic
// uses the compiler's vector operators, one rounding per operator as written.
template <typename V>
DSP_INLINE V LoadU(const float* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
// pshufd rather than shufps: it writes a register of its own, so below level 4 no copy of the
// source lands on the recursion's dependency chain.
template <int kLane>
DSP_INLINE __m128 Splat(__m128 v) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), kLane * 0x55));
}
#if DSP_LEVEL == 4
template <int kLane>
DSP_INLINE __m256 Splat(__m256 v) {  // within each unit
  return _mm256_shuffle_ps(v, v, kLane * 0x55);
}
#endif

// Work values w[i .. i+3] of each unit, sum over k of tb[k] x[i + N - k] in increasing k; px
// points at x[i + N], tb[k] holds tb[k] in every lane. kOrder > 0 fixes the order.
template <int32_t kOrder, typename V>
DSP_INLINE V Numerator(const float* px, const V* tb, int32_t nRuntimeOrder) {
  const int32_t nOrder = kOrder > 0 ? kOrder : nRuntimeOrder;
  V acc = tb[0] * LoadU<V>(px);
#pragma GCC unroll 4
  for (int32_t k = 1; k <= nOrder; ++k) acc = acc + tb[k] * LoadU<V>(px - k);
  return acc;
}

// The same for one work value.
template <int32_t kOrder>
DSP_INLINE float Numerator1(const float* px, const float* tb, int32_t nRuntimeOrder) {
  const int32_t nOrder = kOrder > 0 ? kOrder : nRuntimeOrder;
  float acc = tb[0] * px[0];
#pragma GCC unroll 4
  for (int32_t k = 1; k <= nOrder; ++k) acc = acc + tb[k] * px[-k];
  return acc;
}

// Everything of y[m .. m+3] that does not depend on earlier outputs: the work values
// w[m-N .. m-N+3] plus the weights of the earlier ones in the later outputs (r[i] holds the
// weights of w[m-N+i] above the diagonal).
template <typename V>
DSP_INLINE V Feedforward(V w, const V* r) {
  return ((w + r[0] * Splat<0>(w)) + r[1] * Splat<1>(w)) + r[2] * Splat<2>(w);
}

// The weights above the diagonal of the look-ahead block's work-value rows, per unit: the
// rows with the diagonal and what lies below it cleared.
DSP_INLINE void LoadRowWeights(const float* rows, VF* r) {
  alignas(16) static const uint32_t kAbove[3][4] = {
      {0, ~0u, ~0u, ~0u}, {0, 0, ~0u, ~0u}, {0, 0, 0, ~0u}};
  for (int i = 0; i < 3; ++i) {
    r[i] = VAnd(VLoadEachUnit(rows + 4 * i), VLoadEachUnit(reinterpret_cast<const float*>(kAbove[i])));
  }
}

// y[m .. m+3] = a + sum over k of G[k] y[m-k] in increasing k, with y[m-4 .. m-1] in the lanes
// of yPrev and y[m-1] also in every lane of yOne.
template <int32_t kOrder>
DSP_INLINE __m128 Feedback(__m128 a, __m128 yPrev, __m128 yOne, const __m128* g) {
  __m128 acc = a + g[0] * yOne;
  if constexpr (kOrder >= 2) acc = acc + g[1] * Splat<2>(yPrev);
  if constexpr (kOrder >= 3) acc = acc + g[2] * Splat<1>(yPrev);
  if constexpr (kOrder >= 4) acc = acc + g[3] * Splat<0>(yPrev);
  return acc;
}

// The chunk's feed-forward part for any order: w[i] for i = 0 .. n - N - 1, into the work buffer.
void NumeratorPass(const float* x, int32_t n, int32_t nOrder, const float* tb, const float* tb4, float* w) {
  const int32_t nOut = n - nOrder;
  const auto* tbv = reinterpret_cast<const __m128*>(tb4);  // 16-byte aligned in the state
  int32_t i = 0;
  for (; i + 4 <= nOut; i += 4) _mm_storeu_ps(w + i, Numerator<0>(x + i + nOrder, tbv, nOrder));
  for (; i < nOut; ++i) w[i] = Numerator1<0>(x + i + nOrder, tb, nOrder);
}

// y[m] = w[m-N] + sum of c[k] y[m-k] for m = N .. n-1, any order, from the work buffer and with
// earlier outputs read back. Four outputs per step, the last 0 to 3 one at a time.
void Recursion(const float* w, float* y, int32_t n, int32_t nOrder, const float* pLookAhead) {
  VF rv[3];
  LoadRowWeights(pLookAhead + 4 * nOrder, rv);
  const __m128 r[3] = {VUnit<0>(rv[0]), VUnit<0>(rv[1]), VUnit<0>(rv[2])};
  int32_t m = nOrder;
  for (; m + 4 <= n; m += 4) {
    __m128 acc = Feedforward(_mm_loadu_ps(w + m - nOrder), r);
    for (int32_t k = 1; k <= nOrder; ++k) acc = acc + _mm_loadu_ps(pLookAhead + 4 * (k - 1)) * _mm_set1_ps(y[m - k]);
    _mm_storeu_ps(y + m, acc);
  }
  for (; m < n; ++m) {
    float acc = w[m - nOrder];
    for (int32_t k = 1; k <= nOrder; ++k) acc = acc + pLookAhead[4 * (k - 1)] * y[m - k];
    y[m] = acc;
  }
}

// The same for orders 1 to 4, with the feed-forward part computed on the way and the last four
// outputs kept in a register. Steps go in groups of one per vector unit, so level 4 computes
// the feed-forward part of two steps at once. Every input is read before an output is stored
// over it: those of the last outputs first, those of each group before the previous group's
// stores. y[0 .. N-1] come in yHead.
template <int32_t kOrder>
void FusedRecursion(const float* x, float* y, int32_t n, const float* yHead, const float* tb, const float* tb4,
                    const float* pLookAhead) {
  constexpr int32_t kGroup = 4 * kUnits;
  const int32_t nSteps = (n - kOrder) / 4;
  const int32_t mGroupsEnd = kOrder + nSteps / kUnits * kGroup, mEnd = kOrder + 4 * nSteps;
  VF tbv[kOrder + 1], r[3];
  __m128 tb1[kOrder + 1], r1[3], g[kOrder];
  for (int32_t k = 0; k <= kOrder; ++k) tb1[k] = VUnit<0>(tbv[k] = VLoadEachUnit(tb4 + 4 * k));
  LoadRowWeights(pLookAhead + 4 * kOrder, r);
  for (int i = 0; i < 3; ++i) r1[i] = VUnit<0>(r[i]);
  for (int32_t k = 0; k < kOrder; ++k) g[k] = _mm_loadu_ps(pLookAhead + 4 * k);

  // A step left over after the groups (level 4 only) and the last 0 to 3 outputs.
  const __m128 aRest =
      mGroupsEnd < mEnd ? Feedforward(Numerator<kOrder>(x + mGroupsEnd, tb1, kOrder), r1) : _mm_setzero_ps();
  float wTail[3];
  for (int32_t m = mEnd; m < n; ++m) wTail[m - mEnd] = Numerator1<kOrder>(x + m, tb, kOrder);

  VF w = mGroupsEnd > kOrder ? Numerator<kOrder>(x + kOrder, tbv, kOrder) : VF{};
  for (int32_t i = 0; i < kOrder; ++i) y[i] = yHead[i];
  auto Head = [&](int32_t iLane) { return iLane >= 4 - kOrder ? yHead[iLane - (4 - kOrder)] : 0.0f; };
  __m128 yPrev = _mm_setr_ps(Head(0), Head(1), Head(2), Head(3));
  // y[m-1] enters each step first, so the chain from step to step runs through lane 3. That
  // lane is also computed in every lane of yOne, by its own operations (the same bits), which
  // keeps a shuffle off the chain.
  __m128 yOne = Splat<3>(yPrev), g3[kOrder];
  for (int32_t k = 0; k < kOrder; ++k) g3[k] = Splat<3>(g[k]);
  auto Advance = [&](float* pDst, __m128 a) {
    const __m128 yNext = Feedback<kOrder>(a, yPrev, yOne, g);
    yOne = Feedback<kOrder>(Splat<3>(a), yPrev, yOne, g3);
    yPrev = yNext;
    _mm_storeu_ps(pDst, yPrev);
  };
  for (int32_t m = kOrder; m < mGroupsEnd; m += kGroup) {
    const VF wNext = m + kGroup < mGroupsEnd ? Numerator<kOrder>(x + m + kGroup, tbv, kOrder) : w;
    const VF a = Feedforward(w, r);
    Advance(y + m, VUnit<0>(a));
    if constexpr (kUnits == 2) Advance(y + m + 4, VUnit<1>(a));
    w = wNext;
  }
  if (mGroupsEnd < mEnd) Advance(y + mGroupsEnd, aRest);
  // One at a time, the earlier outputs taken from registers rather than read back.
  float yLast[7] = {_mm_cvtss_f32(yPrev), _mm_cvtss_f32(Splat<1>(yPrev)), _mm_cvtss_f32(Splat<2>(yPrev)),
                    _mm_cvtss_f32(Splat<3>(yPrev))};
#pragma GCC unroll 3
  for (int32_t t = 0; t < 3; ++t) {
    if (mEnd + t >= n) break;
    float acc = wTail[t];
#pragma GCC unroll 4
    for (int32_t k = 1; k <= kOrder; ++k) acc = acc + pLookAhead[4 * (k - 1)] * yLast[4 + t - k];
    y[mEnd + t] = yLast[4 + t] = acc;
  }
}

// A chunk of more than 4N samples. kOrder > 0 fixes the order at compile time (orders 1 to 4).
template <int32_t kOrder>
void FilterBlock(const float* x, float* y, int32_t n, tIirState* s) {
  const int32_t nOrder = kOrder > 0 ? kOrder : s->iOrder;
  const float* tb = s->pTaps;
  const float* ta = s->pTaps + nOrder;  // ta[k] for k = 1..N
  float* d = s->pDelay;
  float yHead[4];
  if constexpr (kOrder == 0) {
    // Inputs first: the outputs of an in-place call overwrite them.
    NumeratorPass(x, n, nOrder, tb, s->pBlockTaps, s->pWork);
    for (int32_t i = 0; i < nOrder; ++i) y[i] = Step(x[i], tb, ta, d, nOrder);
  } else {
    for (int32_t i = 0; i < kOrder; ++i) yHead[i] = Step(x[i], tb, ta, d, kOrder);
  }
  // The delay line's input part, read before an in-place call overwrites the last inputs.
  for (int32_t i = 0; i < nOrder; ++i) {
    float acc = 0.0f;
    for (int32_t j = 0; j <= nOrder - 1 - i; ++j) acc = acc + tb[nOrder - j] * x[n - nOrder + i + j];
    d[i] = acc;
  }
  if constexpr (kOrder == 0) {
    Recursion(s->pWork, y, n, nOrder, s->pLookAhead);
  } else {
    FusedRecursion<kOrder>(x, y, n, yHead, tb, s->pBlockTaps, s->pLookAhead);
  }
  for (int32_t i = 0; i < nOrder; ++i) {
    float acc = d[i];
    for (int32_t j = 0; j <= nOrder - 1 - i; ++j) acc = acc - ta[nOrder - j] * y[n - nOrder + i + j];
    d[i] = acc;
  }
}

void FilterChunk(const float* x, float* y, int32_t n, tIirState* s) {
  const int32_t nOrder = s->iOrder;
  if (n <= 4 * nOrder) {
    for (int32_t i = 0; i < n; ++i) y[i] = Step(x[i], s->pTaps, s->pTaps + nOrder, s->pDelay, nOrder);
    return;
  }
  switch (nOrder) {
    case 1: FilterBlock<1>(x, y, n, s); break;
    case 2: FilterBlock<2>(x, y, n, s); break;
    case 3: FilterBlock<3>(x, y, n, s); break;
    case 4: FilterBlock<4>(x, y, n, s); break;
    default: FilterBlock<0>(x, y, n, s); break;
  }
}

// ---- Biquad cascades ------------------------------------------------------------------------
// Taps per section: b0, b1, b2, a1, a2, normalised by a0.

// 'II02', transposed direct form II, one sample through one section.
inline float BiquadStep(float x, const float* t, float* d) {
  const float y = t[0] * x + d[0];
  d[0] = (t[1] * x + d[1]) - t[3] * y;
  d[1] = t[2] * x - t[4] * y;
  return y;
}

// 'II02', one section over a chunk of more than four samples per section: the feed-forward
// part into the work buffer, the first two outputs from the delay, the delay's input part from
// the last two inputs (all inputs are read before an output is stored), the recursion four
// outputs per step, then the last two outputs' part of the delay.
void BiquadBlock(const float* x, float* y, int32_t n, const float* t, float* d, const float* tb4, const float* la,
                 float* w) {
  NumeratorPass(x, n, 2, t, tb4, w);
  const float x0 = x[0], x1 = x[1];
  const float y0 = t[0] * x0 + d[0];
  const float y1 = ((d[1] - t[3] * y0) + t[0] * x1) + t[1] * x0;
  d[0] = t[2] * x[n - 2] + t[1] * x[n - 1];
  d[1] = t[2] * x[n - 1];
  y[0] = y0;
  y[1] = y1;
  Recursion(w, y, n, 2, la);
  d[0] = (d[0] - t[4] * y[n - 2]) - t[3] * y[n - 1];
  d[1] = d[1] - t[4] * y[n - 1];
}

void FilterBiquadTdf2(const float* pSrc, float* pDst, int32_t nLen, tIirState* s) {
  const int32_t nSections = s->iSections;
  while (nLen > 0) {
    const int32_t n = nLen < IIR_CHUNK ? nLen : IIR_CHUNK;
    if (n <= 4 * nSections) {
      for (int32_t i = 0; i < n; ++i) {
        float v = pSrc[i];
        for (int32_t k = 0; k < nSections; ++k) v = BiquadStep(v, s->pTaps + 5 * k, s->pDelay + 2 * k);
        pDst[i] = v;
      }
    } else {
      for (int32_t k = 0; k < nSections; ++k) {
        BiquadBlock(k == 0 ? pSrc : pDst, pDst, n, s->pTaps + 5 * k, s->pDelay + 2 * k, s->pBlockTaps + 12 * k,
                    s->pLookAhead + 20 * k, s->pWork);
      }
    }
    pSrc += n;
    pDst += n;
    nLen -= n;
  }
}

// 'II29', direct form I, each section over the whole length; the history per section is
// x[n-2], x[n-1], y[n-2], y[n-1].
void FilterBiquadDf1(const float* pSrc, float* pDst, int32_t nLen, tIirState* s) {
  for (int32_t k = 0; k < s->iSections; ++k) {
    const float* t = s->pTaps + 5 * k;
    float* h = s->pDelay + 4 * k;
    float x2 = h[0], x1 = h[1], y2 = h[2], y1 = h[3];
    const float* x = k == 0 ? pSrc : pDst;
    for (int32_t i = 0; i < nLen; ++i) {
      const float xn = x[i];
      const float y = (((t[1] * x1 + t[2] * x2) - t[3] * y1) - t[4] * y2) + t[0] * xn;
      x2 = x1;
      x1 = xn;
      y2 = y1;
      y1 = y;
      pDst[i] = y;
    }
    h[0] = x2, h[1] = x1, h[2] = y2, h[3] = y1;
  }
}

}  // namespace

DSP_STATUS IirInitBiquad(tIirState** ppState, int32_t iContextId, const float* pTaps, int32_t nSections,
                         const float* pDelay) {
  if (ppState == nullptr || pTaps == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nSections <= 0) return DSP_STATUS_BAD_IIR_ORDER;
  if (iContextId != IIR_CONTEXT_BIQUAD_TDF2 && iContextId != IIR_CONTEXT_BIQUAD_DF1) return DSP_STATUS_WRONG_CONTEXT;
  for (int32_t k = 0; k < nSections; ++k) {
    if (pTaps[6 * k + 3] == 0.0f) return DSP_STATUS_DIVIDE_BY_ZERO;
  }
  const bool bTdf2 = iContextId == IIR_CONTEXT_BIQUAD_TDF2;
  const int64_t s = nSections;
  const int64_t cbHeader = RoundUp16(sizeof(tIirState));
  const int64_t cbTaps = RoundUp16(4 * 5 * s);
  const int64_t cbDelay = RoundUp16(4 * (bTdf2 ? 2 : 4) * s);
  // 'II02' only: block taps, look-ahead, sample taps, two work buffers.
  const int64_t cbBlockTaps = bTdf2 ? 4 * 12 * s : 0, cbLookAhead = bTdf2 ? 4 * 20 * s : 0;
  const int64_t cbSectionTaps = bTdf2 ? 4 * 8 * s : 0, cbWork = bTdf2 ? 4 * int64_t{IIR_CHUNK} : 0;
  const int64_t cbTotal = cbHeader + cbTaps + cbDelay + cbBlockTaps + cbLookAhead + cbSectionTaps + 2 * cbWork;
  if (cbTotal > kInt32Max) return DSP_STATUS_NO_MEMORY;
  auto* pBlock = static_cast<uint8_t*>(DspMalloc(static_cast<int32_t>(cbTotal)));
  if (pBlock == nullptr) return DSP_STATUS_NO_MEMORY;
  auto* st = reinterpret_cast<tIirState*>(pBlock);
  *st = tIirState{};
  st->iContextId = iContextId;
  st->iOrder = 2;
  st->iSections = nSections;
  int64_t cbAt = cbHeader;
  st->pTaps = At(pBlock, cbAt);
  st->pDelay = At(pBlock, cbAt += cbTaps);
  if (bTdf2) {
    st->pBlockTaps = At(pBlock, cbAt += cbDelay);
    st->pLookAhead = At(pBlock, cbAt += cbBlockTaps);
    st->pSectionTaps = At(pBlock, cbAt += cbLookAhead);
    st->pWork = At(pBlock, cbAt += cbSectionTaps);
    st->pWork2 = At(pBlock, cbAt += cbWork);
  }
  const int32_t nDelay = (bTdf2 ? 2 : 4) * nSections;
  if (pDelay != nullptr) {
    Copy(pDelay, st->pDelay, nDelay);
  } else {
    Zero(st->pDelay, nDelay);
  }
  for (int32_t k = 0; k < nSections; ++k) {
    const float* raw = pTaps + 6 * k;  // b0, b1, b2, a0, a1, a2
    const float inv = 1.0f / raw[3];
    float* t = st->pTaps + 5 * k;
    for (int32_t i = 0; i < 3; ++i) t[i] = raw[i] * inv;
    t[3] = raw[4] * inv;
    t[4] = raw[5] * inv;
    if (!bTdf2) continue;
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 4; ++j) st->pBlockTaps[12 * k + 4 * i + j] = t[i];
    }
    BuildLookAhead(raw + 3, inv, 2, st->pLookAhead + 20 * k);
    const float sample[8] = {t[0], t[1], t[2], 0.0f, -t[3], -t[4], 0.0f, 0.0f};
    for (int32_t i = 0; i < 8; ++i) st->pSectionTaps[8 * k + i] = sample[i];
  }
  st->bOwned = 1;
  *ppState = st;
  return DSP_STATUS_OK;
}

DSP_STATUS IirInit(tIirState** ppState, const float* pTaps, int32_t nOrder, const float* pDelay) {
  if (ppState == nullptr || pTaps == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nOrder <= 0) return DSP_STATUS_BAD_IIR_ORDER;
  // Sizes in 64 bits: a large order must be refused, not wrapped into a small block.
  const int64_t n = nOrder;
  const int64_t cbHeader = RoundUp16(sizeof(tIirState));
  const int64_t cbTaps = RoundUp16(4 * (2 * n + 1));
  const int64_t cbDelay = RoundUp16(4 * (n + 1));
  const int64_t cbBlockTaps = RoundUp16(4 * 4 * (n + 1));
  const int64_t cbLookAhead = RoundUp16(4 * (4 * n + 12));
  const int64_t cbWork = 4 * int64_t{IIR_CHUNK};
  const int64_t cbTotal = cbHeader + cbTaps + cbDelay + cbBlockTaps + cbLookAhead + cbWork;
  if (cbTotal > kInt32Max) return DSP_STATUS_NO_MEMORY;
  auto* pBlock = static_cast<uint8_t*>(DspMalloc(static_cast<int32_t>(cbTotal)));
  if (pBlock == nullptr) return DSP_STATUS_NO_MEMORY;

  auto* s = reinterpret_cast<tIirState*>(pBlock);
  *s = tIirState{};
  s->iContextId = IIR_CONTEXT_ARBITRARY;
  s->iOrder = nOrder;
  int64_t cbAt = cbHeader;
  s->pTaps = At(pBlock, cbAt);
  s->pDelay = At(pBlock, cbAt += cbTaps);
  s->pBlockTaps = At(pBlock, cbAt += cbDelay);
  s->pLookAhead = At(pBlock, cbAt += cbBlockTaps);
  s->pWork = At(pBlock, cbAt += cbLookAhead);
  s->pWork2 = nullptr;
  if (pDelay != nullptr) {
    Copy(pDelay, s->pDelay, nOrder);
  } else {
    Zero(s->pDelay, nOrder);
  }
  s->pDelay[nOrder] = 0.0f;

  const float a0 = pTaps[nOrder + 1];
  if (a0 == 0.0f) {
    // The caller keeps its pointer: handing back a released block would invite its use.
    DspFree(pBlock);
    return DSP_STATUS_DIVIDE_BY_ZERO;
  }
  const float inv = 1.0f / a0;
  float* tb = s->pTaps;
  for (int32_t k = 0; k <= nOrder; ++k) tb[k] = pTaps[k] * inv;
  for (int32_t k = 1; k <= nOrder; ++k) tb[nOrder + k] = pTaps[nOrder + 1 + k] * inv;
  for (int32_t k = 0; k <= nOrder; ++k) {
    for (int j = 0; j < 4; ++j) s->pBlockTaps[4 * k + j] = tb[k];
  }
  BuildLookAhead(pTaps + nOrder + 1, inv, nOrder, s->pLookAhead);
  s->bOwned = 1;
  *ppState = s;
  return DSP_STATUS_OK;
}

DSP_STATUS IirFilter(const float* pSrc, float* pDst, int32_t nLen, tIirState* pState) {
  if (pState == nullptr || pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  if (pState->iContextId == IIR_CONTEXT_BIQUAD_TDF2) {
    FilterBiquadTdf2(pSrc, pDst, nLen, pState);
    return DSP_STATUS_OK;
  }
  if (pState->iContextId == IIR_CONTEXT_BIQUAD_DF1) {
    FilterBiquadDf1(pSrc, pDst, nLen, pState);
    return DSP_STATUS_OK;
  }
  if (pState->iContextId != IIR_CONTEXT_ARBITRARY) return DSP_STATUS_WRONG_CONTEXT;
  while (nLen > 0) {
    const int32_t n = nLen < IIR_CHUNK ? nLen : IIR_CHUNK;
    FilterChunk(pSrc, pDst, n, pState);
    pSrc += n;
    pDst += n;
    nLen -= n;
  }
  return DSP_STATUS_OK;
}

#if DSP_LEVEL == 0 || DSP_LEVEL == 4
// Levels 0 to 3 share level 0's build.
DSP_STATUS IirFree(tIirState* pState) {
  if (pState == nullptr) return DSP_STATUS_NULL_POINTER;
  const int32_t id = pState->iContextId;
  if (id != IIR_CONTEXT_ARBITRARY && id != IIR_CONTEXT_BIQUAD_TDF2 && id != IIR_CONTEXT_BIQUAD_DF1) {
    return DSP_STATUS_WRONG_CONTEXT;
  }
  if (pState->bOwned == 1) DspFree(pState);
  return DSP_STATUS_OK;
}
#endif

}  // namespace DSP_LEVEL_NS
