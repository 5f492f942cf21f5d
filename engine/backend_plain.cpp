// Plain reference routines behind the engine's primitives: straight loops, a transposed direct
// form II IIR and an iterative radix-2 FFT.
#include <cmath>
#include <cstdlib>
#include <utility>
#include <cstring>

#include "engine/engine_backend.h"

namespace ENGINE_NS {

void BackendInitCpuLevel() {}

// memmove rather than memcpy, so the source and destination may overlap.
void VecCopy(const float* pSrc, float* pDst, int n) { std::memmove(pDst, pSrc, n * sizeof(float)); }
void VecZero(float* pDst, int n) { std::memset(pDst, 0, n * sizeof(float)); }
void VecMulC(const float* pSrc, float c, float* pDst, int n) {
  for (int i = 0; i < n; ++i) pDst[i] = pSrc[i] * c;
}
void VecAdd(const float* pSrc1, const float* pSrc2, float* pDst, int n) {
  for (int i = 0; i < n; ++i) pDst[i] = pSrc1[i] + pSrc2[i];
}
void VecAddInPlace(const float* pSrc, float* pSrcDst, int n) {
  for (int i = 0; i < n; ++i) pSrcDst[i] += pSrc[i];
}
void VecAddProductC(const float* pSrc, float c, float* pSrcDst, int n) {
  for (int i = 0; i < n; ++i) pSrcDst[i] += pSrc[i] * c;
}

namespace {
constexpr int kMaxOrder = 8;
// Taps divided by a0, so a[0] is 1; d holds the transposed direct form II memories, and d[order]
// is never written and stays zero from calloc, so the last update adds nothing beyond the array.
struct tPlainIir {
  int order;
  float b[kMaxOrder + 1], a[kMaxOrder + 1];
  float d[kMaxOrder + 1];
};
}  // namespace

bool IirRunInit(tIirRun* pRun) {
  IirRunRelease(pRun);
  // Taps are laid out as b0..bn and then a0..an from index n+1; a zero a0 is refused because every
  // tap is divided by it.
  if (pRun->iOrder < 1 || pRun->iOrder > kMaxOrder || pRun->pTaps[pRun->iOrder + 1] == 0.0f) return false;
  // calloc zeroes d, so each run starts from silence.
  auto* s = static_cast<tPlainIir*>(std::calloc(1, sizeof(tPlainIir)));
  if (s == nullptr) return false;
  const int n = pRun->iOrder;
  const float inv = 1.0f / pRun->pTaps[n + 1];
  s->order = n;
  for (int k = 0; k <= n; ++k) {
    s->b[k] = pRun->pTaps[k] * inv;
    s->a[k] = pRun->pTaps[n + 1 + k] * inv;
  }
  pRun->pState = s;
  return true;
}

void IirRunProcess(tIirRun* pRun) {
  auto* s = static_cast<tPlainIir*>(pRun->pState);
  const int n = s->order;
  for (int i = 0; i < pRun->iLength; ++i) {
    float x = pRun->pSrc[i];
    float y = x * s->b[0] + s->d[0];
    // For order 1 this gives y = b0 x + d0, then d0 = b1 x - a1 y + d1, where d1 is always 0.
    for (int k = 0; k < n; ++k) s->d[k] = (s->b[k + 1] * x - s->a[k + 1] * y) + s->d[k + 1];
    pRun->pDst[i] = y;
  }
}

// free ignores a null pointer, so Init can release first; pState must be null or a state from
// Init.
void IirRunRelease(tIirRun* pRun) {
  std::free(pRun->pState);
  pRun->pState = nullptr;
}

namespace {
// Built once, on the first call to Tables(), as a function-local static.
struct tPlainFftTables {
  float afCos[kFftPoints / 2], afSin[kFftPoints / 2];
  int aiReverse[kFftPoints];
  tPlainFftTables() {
    for (int k = 0; k < kFftPoints / 2; ++k) {
      afCos[k] = static_cast<float>(std::cos(2 * M_PI * k / kFftPoints));
      afSin[k] = static_cast<float>(std::sin(2 * M_PI * k / kFftPoints));
    }
    for (int i = 0; i < kFftPoints; ++i) {
      int r = 0;
      // Reverses the low 10 bits, which matches 1024 points: index 1 maps to 512.
      for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
      aiReverse[i] = r;
    }
  }
};
const tPlainFftTables& Tables() {
  static const tPlainFftTables tables;
  return tables;
}
}  // namespace

bool FftSharedInit() {
  Tables();
  return true;
}

// In place on interleaved real and imaginary floats, without normalisation.
void Fft1024Forward(float* pData, void* /*pWork*/) {
  const tPlainFftTables& t = Tables();
  for (int i = 0; i < kFftPoints; ++i) {
    int r = t.aiReverse[i];
    if (r > i) {
      std::swap(pData[2 * i], pData[2 * r]);
      std::swap(pData[2 * i + 1], pData[2 * r + 1]);
    }
  }
  for (int span = 1; span < kFftPoints; span *= 2) {
    // The twiddle for j is the angle 2 pi j / (2 span): span 1 uses index 0 only, and span 512
    // uses indices 0..511.
    const int stride = kFftPoints / (2 * span);
    for (int start = 0; start < kFftPoints; start += 2 * span) {
      for (int j = 0; j < span; ++j) {
        float wr = t.afCos[j * stride], wi = -t.afSin[j * stride];
        float* a = pData + 2 * (start + j);
        float* b = a + 2 * span;
        float br = b[0] * wr - b[1] * wi, bi = b[0] * wi + b[1] * wr;
        b[0] = a[0] - br;
        b[1] = a[1] - bi;
        a[0] += br;
        a[1] += bi;
      }
    }
  }
}

}  // namespace ENGINE_NS
