// IIR filter of any order in transposed direct form II, with a block path that splits each
// chunk into a feed-forward pass and a recursion producing four outputs per step.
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

// The chunk's feed-forward part: w[i] = sum over k of tb[k] x[i + N - k], i = 0 .. n - N - 1.
void NumeratorPass(const float* x, int32_t n, int32_t nOrder, const float* tb, const float* tb4, float* w) {
  const int32_t nOut = n - nOrder;
  int32_t i = 0;
  for (; i + 4 <= nOut; i += 4) {
    __m128 acc = _mm_mul_ps(_mm_loadu_ps(tb4), _mm_loadu_ps(x + i + nOrder));
    for (int32_t k = 1; k <= nOrder; ++k) {
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(tb4 + 4 * k), _mm_loadu_ps(x + i + nOrder - k)));
    }
    _mm_storeu_ps(w + i, acc);
  }
  for (; i < nOut; ++i) {
    float acc = tb[0] * x[i + nOrder];
    for (int32_t k = 1; k <= nOrder; ++k) acc = acc + tb[k] * x[i + nOrder - k];
    w[i] = acc;
  }
}

// y[m] = w[m-N] + sum of c[k] y[m-k] for m = N .. n-1, four outputs per step from the
// look-ahead weights. kOrder > 0 fixes the order at compile time (the engine's orders 1-4).
template <int32_t kOrder>
void Recursion(const float* w, float* y, int32_t n, int32_t nRuntimeOrder, const float* pLookAhead) {
  const int32_t nOrder = kOrder > 0 ? kOrder : nRuntimeOrder;
  const float* rows = pLookAhead + 4 * nOrder;
  // Work-value weights above the diagonal; lane j already gets w[m-N+j] itself.
  const __m128 r0 = _mm_set_ps(rows[3], rows[2], rows[1], 0.0f);
  const __m128 r1 = _mm_set_ps(rows[7], rows[6], 0.0f, 0.0f);
  const __m128 r2 = _mm_set_ps(rows[11], 0.0f, 0.0f, 0.0f);
  const float* c = pLookAhead;  // G[k][0] = c[k]
  int32_t m = nOrder;
  for (; m + 4 <= n; m += 4) {
    const float* wm = w + (m - nOrder);
    __m128 acc = _mm_loadu_ps(wm);
    acc = _mm_add_ps(acc, _mm_mul_ps(r0, _mm_set1_ps(wm[0])));
    acc = _mm_add_ps(acc, _mm_mul_ps(r1, _mm_set1_ps(wm[1])));
    acc = _mm_add_ps(acc, _mm_mul_ps(r2, _mm_set1_ps(wm[2])));
    for (int32_t k = 1; k <= nOrder; ++k) {
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(pLookAhead + 4 * (k - 1)), _mm_set1_ps(y[m - k])));
    }
    _mm_storeu_ps(y + m, acc);
  }
  for (; m < n; ++m) {
    float acc = w[m - nOrder];
    for (int32_t k = 1; k <= nOrder; ++k) acc = acc + c[4 * (k - 1)] * y[m - k];
    y[m] = acc;
  }
}

void FilterChunk(const float* x, float* y, int32_t n, tIirState* s) {
  const int32_t nOrder = s->iOrder;
  const float* tb = s->pTaps;
  const float* ta = s->pTaps + nOrder;  // ta[k] for k = 1..N
  float* d = s->pDelay;
  if (n <= 4 * nOrder) {
    for (int32_t i = 0; i < n; ++i) y[i] = Step(x[i], tb, ta, d, nOrder);
    return;
  }
  float* w = s->pWork;
  NumeratorPass(x, n, nOrder, tb, s->pBlockTaps, w);
  for (int32_t i = 0; i < nOrder; ++i) y[i] = Step(x[i], tb, ta, d, nOrder);
  // The delay line's input part, read before an in-place call overwrites the last inputs.
  for (int32_t i = 0; i < nOrder; ++i) {
    float acc = 0.0f;
    for (int32_t j = 0; j <= nOrder - 1 - i; ++j) acc = acc + tb[nOrder - j] * x[n - nOrder + i + j];
    d[i] = acc;
  }
  switch (nOrder) {
    case 1: Recursion<1>(w, y, n, nOrder, s->pLookAhead); break;
    case 2: Recursion<2>(w, y, n, nOrder, s->pLookAhead); break;
    case 3: Recursion<3>(w, y, n, nOrder, s->pLookAhead); break;
    case 4: Recursion<4>(w, y, n, nOrder, s->pLookAhead); break;
    default: Recursion<0>(w, y, n, nOrder, s->pLookAhead); break;
  }
  for (int32_t i = 0; i < nOrder; ++i) {
    float acc = d[i];
    for (int32_t j = 0; j <= nOrder - 1 - i; ++j) acc = acc - ta[nOrder - j] * y[n - nOrder + i + j];
    d[i] = acc;
  }
}

}  // namespace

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
  // The biquad forms are never created by any operation; only the arbitrary-order form runs.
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
