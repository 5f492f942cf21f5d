// The processing object's build: block buffers from the audio engine's real-time allocator,
// its own FFT and direct IIR routines, and plain loops for the vector operations.
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/engine_build.h"
#include "engine/fyndel_routines.h"
#include "platform/audio/rt_allocator.h"

namespace ENGINE_NS {

void* AllocateBlockBuffer(size_t cbSize) {
  void* p = nullptr;
  return SUCCEEDED(AERT_Allocate(cbSize, &p)) ? p : nullptr;
}

void FreeBlockBuffer(void* pBuffer) { AERT_Free(pBuffer); }

void BackendInitCpuLevel() {}

void VecCopy(const float* pSrc, float* pDst, int n) { std::memmove(pDst, pSrc, n * sizeof(float)); }
void VecZero(float* pDst, int n) { std::memset(pDst, 0, n * sizeof(float)); }
void VecMulC(const float* pSrc, float c, float* pDst, int n) {
  for (int i = 0; i < n; ++i) pDst[i] = c * pSrc[i];
}
void VecAdd(const float* pSrc1, const float* pSrc2, float* pDst, int n) {
  for (int i = 0; i < n; ++i) pDst[i] = pSrc1[i] + pSrc2[i];
}
void VecAddInPlace(const float* pSrc, float* pSrcDst, int n) { VecAdd(pSrcDst, pSrc, pSrcDst, n); }
void VecAddProductC(const float* pSrc, float c, float* pSrcDst, int n) {
  for (int i = 0; i < n; ++i) pSrcDst[i] = pSrcDst[i] + c * pSrc[i];
}

// --- IIR: the run record is the filter state ---

constexpr int kMaxIirOrder = 8;

bool IirRunInit(tIirRun* pRun) {
  pRun->pState = nullptr;
  return pRun->iOrder >= 1 && pRun->iOrder <= kMaxIirOrder && pRun->pTaps != nullptr && pRun->pDelay != nullptr;
}

void IirRunProcess(tIirRun* pRun) { IirFilterDirect(pRun); }

void IirRunClear(tIirRun* pRun) {
  if (pRun->pDelay != nullptr && pRun->iOrder >= 1 && pRun->iOrder <= kMaxIirOrder) {
    std::memset(pRun->pDelay, 0, 2 * pRun->iOrder * sizeof(float));
  }
}

void IirRunRelease(tIirRun* pRun) { pRun->pState = nullptr; }

void IirFilterDirect(tIirRun* pRun) {
  const int n = pRun->iOrder;
  if (n < 1 || n > kMaxIirOrder) return;
  // The taps are read at every run, so a change of the shared taps reaches the filter at once.
  const float* b = pRun->pTaps;
  const float* a = pRun->pTaps + n + 1;  // a[0] is taken as 1
  float x1[kMaxIirOrder], y1[kMaxIirOrder];  // x(i-1-k), y(i-1-k)
  std::memcpy(x1, pRun->pDelay, n * sizeof(float));
  std::memcpy(y1, pRun->pDelay + n, n * sizeof(float));
  for (int i = 0; i < pRun->iLength; ++i) {
    const float x = pRun->pSrc[i];
    float acc = b[0] * x;
    if (i >= n) {
      for (int k = 1; k <= n; ++k) acc = acc + (b[k] * x1[k - 1] - a[k] * y1[k - 1]);
    } else {
      // Near the block's start: every input term first, then every output term.
      for (int k = 1; k <= n; ++k) acc = acc + b[k] * x1[k - 1];
      for (int k = 1; k <= n; ++k) acc = acc - a[k] * y1[k - 1];
    }
    for (int k = n - 1; k > 0; --k) {
      x1[k] = x1[k - 1];
      y1[k] = y1[k - 1];
    }
    x1[0] = x;
    y1[0] = acc;
    pRun->pDst[i] = acc;
  }
  std::memcpy(pRun->pDelay, x1, n * sizeof(float));
  std::memcpy(pRun->pDelay + n, y1, n * sizeof(float));
}

// --- FFT over the build's tables ---

namespace {
tFftRadix2Tables g_fftTables;
std::once_flag g_fftTablesOnce;
}  // namespace

const tFftRadix2Tables& FftRadix2Tables() { return g_fftTables; }

void FftRadix2FillTables() {
  // The same values every time: filled once, so running engines never see a table being written.
  std::call_once(g_fftTablesOnce, [] {
    for (int k = 0; k <= 512; ++k) {
      float angle = static_cast<float>(k) * 6.28318596f * (1.0f / 2048.0f);
      g_fftTables.afCos[k] = static_cast<float>(std::cos(static_cast<double>(angle)));
      g_fftTables.afSin[k] = static_cast<float>(std::sin(static_cast<double>(angle)));
    }
    g_fftTables.afCos[512] = 0.0f;
    g_fftTables.afSin[0] = 0.0f;
    for (int i = 0; i < 1024; ++i) {
      int r = 0;
      for (int bit = 0; bit < 10; ++bit) r |= ((i >> bit) & 1) << (9 - bit);
      g_fftTables.aiReverse[i] = r;
    }
    g_fftTables.aiReverse[1024] = 1024;
    g_fftTables.aiReverse[1025] = 1025;
  });
}

void FftRadix2(float* pData) {
  const tFftRadix2Tables& t = g_fftTables;
  for (int i = 0; i < 1024; ++i) {
    int r = t.aiReverse[i];
    if (r > i) {
      std::swap(pData[2 * i], pData[2 * r]);
      std::swap(pData[2 * i + 1], pData[2 * r + 1]);
    }
  }
  for (int m = 2; m <= 1024; m *= 2) {
    const int half = m / 2;
    const int step = 2048 / m;  // table index of exp(-2 pi i / m)
    for (int k = 0; k < half; ++k) {
      // The angle 2 pi k / m; beyond a quarter turn by symmetry: cos = -sin(t - 90), sin = cos(t - 90).
      const int q = k * step;
      const float wc = q <= 512 ? t.afCos[q] : -t.afSin[q - 512];
      const float ws = q <= 512 ? t.afSin[q] : t.afCos[q - 512];
      for (int start = k; start < 1024; start += m) {
        float* pa = pData + 2 * start;
        float* pb = pa + 2 * half;
        // w b with w = cos - i sin
        const float tr = wc * pb[0] + ws * pb[1];
        const float ti = wc * pb[1] - ws * pb[0];
        pb[0] = pa[0] - tr;
        pb[1] = pa[1] - ti;
        pa[0] = pa[0] + tr;
        pa[1] = pa[1] + ti;
      }
    }
  }
}

bool FftSharedInit() {
  FftRadix2FillTables();
  return true;
}

void Fft1024Forward(float* pData, void* /*pWork*/) { FftRadix2(pData); }

}  // namespace ENGINE_NS
