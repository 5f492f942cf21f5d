// FFT specification records: the size rule, the permutation table and the twiddle blocks.
#include <cmath>
#include <cstring>

#include "dsp/fft_internal.h"

namespace {

constexpr int32_t FFT_LARGE_SPLIT[31] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 3, 4, 4, 4, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int32_t FFT_LARGE_GROUP[31] = {0,  0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0,
                                         0,  9, 10, 10, 10, 13, 15, 15, 15, 15, 15, 15, 15, 15, 15};

constexpr int64_t kRecordArea = 192;  // the record, at most 136 bytes, and its alignment

inline int64_t RoundUp32(int64_t cb) { return (cb + 31) & ~int64_t{31}; }
inline uint8_t* AlignUp32(void* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

// Bytes of the blocked transform's tables beyond the permutation area, and of its work.
int64_t LargeTables(int32_t nOrder) {
  const int32_t m = nOrder - FFT_LARGE_SPLIT[nOrder];
  return (int64_t{8} << nOrder) + (m <= 17 ? (int64_t{8} << m) + 32 : LargeTables(m));
}
int64_t LargeWork(int32_t nOrder) {
  const int32_t m = nOrder - FFT_LARGE_SPLIT[nOrder];
  const int64_t inner = m <= 17 ? int64_t{8} << m : LargeWork(m);
  const int64_t group = int64_t{8} << FFT_LARGE_GROUP[nOrder];
  return inner > group ? inner : group;
}

bool IsValidFlag(int32_t iFlag) {
  return iFlag == FFT_NORM_FORWARD || iFlag == FFT_NORM_INVERSE || iFlag == FFT_NORM_SQRT || iFlag == FFT_NORM_NONE;
}

// sin(2 pi j / N) for j = 0..N/4; returns the first 32-byte boundary after it.
float* FftBuildSineTable(int32_t nOrder, float* pTable) {
  const int32_t n = 1 << nOrder, nQuarter = n / 4;
  if (nOrder <= 10) {
    for (int32_t j = 0; j < nQuarter; ++j) pTable[j] = FFT_SINE_TABLE_1024[j << (10 - nOrder)];
    pTable[nQuarter] = 1.0f;
  } else {
    const double kTwoPi = 6.283185307179586;
    for (int32_t j = 0; j <= n / 8; ++j) pTable[j] = static_cast<float>(std::sin(j * kTwoPi / n));
    for (int32_t j = n / 8 + 1; j <= nQuarter; ++j) pTable[j] = static_cast<float>(std::cos((nQuarter - j) * kTwoPi / n));
  }
  return reinterpret_cast<float*>(AlignUp32(pTable + nQuarter + 1));
}

// Entry i = 2 x (i with its lowest order-2 bits reversed), i < N/4; entry N/4 = 0.
uint8_t* FftBuildBitReverseTable(int32_t nOrder, int32_t* pTable) {
  if (nOrder < 2) return reinterpret_cast<uint8_t*>(pTable);
  const int32_t n = 1 << nOrder;
  int32_t c = 0;
  pTable[0] = 0;
  for (int32_t i = 1; i < n / 4; ++i) {
    int32_t h = n / 8;
    while (c >= h && h > 0) {
      c -= h;
      h /= 2;
    }
    c += h;
    pTable[i] = 2 * c;
  }
  pTable[n / 4] = 0;
  return AlignUp32(pTable + n / 4 + 1);
}

// cos and sin of 2 pi t / 2^tableOrder, each exactly a sine-table value with its quadrant's sign.
void TableCosSin(const float* pSine, int32_t nTableOrder, int64_t t, float* pCos, float* pSin) {
  const int64_t nQuarter = int64_t{1} << (nTableOrder - 2);
  const int64_t u = t % nQuarter;
  switch ((t / nQuarter) & 3) {
    case 0: *pSin = pSine[u]; *pCos = pSine[nQuarter - u]; break;
    case 1: *pSin = pSine[nQuarter - u]; *pCos = -pSine[u]; break;
    case 2: *pSin = -pSine[u]; *pCos = -pSine[nQuarter - u]; break;
    default: *pSin = -pSine[nQuarter - u]; *pCos = pSine[u]; break;
  }
}

// Blocks of four j for every pass after the first: for each multiple r = 1..R-1, cos(r theta)
// of the four j, then -sin(r theta). Returns the first 32-byte boundary at or after out + 8N.
uint8_t* FftBuildKernelTwiddles(int32_t nOrder, const float* pSine, int32_t nTableOrder, float* pOut) {
  float* p = pOut;
  if (nOrder > 3) {
    for (int32_t d = 2; d < nOrder;) {
      const int32_t nRadix = FftPassRadix(nOrder, d);
      d += nRadix == 8 ? 3 : 2;
      const int64_t nPassLen = int64_t{1} << d;
      const int64_t nStride = int64_t{1} << (nTableOrder - d);
      for (int64_t j0 = 0; j0 < nPassLen / nRadix; j0 += 4) {
        for (int32_t r = 1; r < nRadix; ++r) {
          for (int32_t lane = 0; lane < 4; ++lane) {
            float fCos, fSin;
            TableCosSin(pSine, nTableOrder, r * (j0 + lane) * nStride, &fCos, &fSin);
            p[lane] = fCos;
            p[4 + lane] = -fSin;
          }
          p += 8;
        }
      }
    }
  }
  return AlignUp32(reinterpret_cast<uint8_t*>(pOut) + (int64_t{8} << nOrder));
}

}  // namespace

DSP_STATUS DspFftGetSize(int32_t nOrder, int32_t iFlag, int32_t /*iHint*/, int32_t* pSpecSize, int32_t* pInitSize,
                         int32_t* pWorkSize) {
  if (nOrder < 0 || nOrder > 30) return DSP_STATUS_BAD_FFT_ORDER;
  if (pSpecSize == nullptr || pInitSize == nullptr || pWorkSize == nullptr) return DSP_STATUS_NULL_POINTER;
  if (!IsValidFlag(iFlag)) return DSP_STATUS_BAD_FFT_FLAG;
  if (nOrder > kFftMaxOrder) return DSP_STATUS_BAD_FFT_ORDER;
  const int64_t n = int64_t{1} << nOrder;
  const int64_t cbQuarterTable = RoundUp32((n / 4) * 4 + 4);
  int64_t cbSpec, cbInit = 0, cbWork = 0;
  if (nOrder <= 5) {
    cbSpec = 168;
  } else if (nOrder <= 17) {
    cbSpec = kRecordArea + cbQuarterTable + 8 * n + 32;
    cbWork = 8 * n + 32;
    if (nOrder > 10) cbInit = cbQuarterTable + 32;
  } else {
    cbSpec = kRecordArea + cbQuarterTable + LargeTables(nOrder);
    const int64_t cbLargeWork = LargeWork(nOrder);
    cbWork = (nOrder >= 19 && cbLargeWork < 65536 ? 65536 : cbLargeWork) + 32;
    cbInit = cbQuarterTable + 32;
  }
  *pSpecSize = static_cast<int32_t>(cbSpec);
  *pInitSize = static_cast<int32_t>(cbInit);
  *pWorkSize = static_cast<int32_t>(cbWork);
  return DSP_STATUS_OK;
}

DSP_STATUS DspFftInit(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint, void* pSpecBuffer,
                      void* pInitBuffer) {
  if (ppSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nOrder < 0 || nOrder > 30 || nOrder > kFftMaxOrder) return DSP_STATUS_BAD_FFT_ORDER;
  if (pSpecBuffer == nullptr) return DSP_STATUS_NULL_POINTER;
  auto* pSpec = reinterpret_cast<tFftSpec*>(AlignUp32(pSpecBuffer));
  std::memset(pSpec, 0, sizeof(tFftSpec));
  pSpec->iOrder = nOrder;
  pSpec->iHint = iHint;
  pSpec->bOwned = 0;
  const int32_t n = 1 << nOrder;
  switch (iFlag) {
    case FFT_NORM_FORWARD: pSpec->bScaleForward = 1; pSpec->fScale = 1.0f / static_cast<float>(n); break;
    case FFT_NORM_INVERSE: pSpec->bScaleInverse = 1; pSpec->fScale = 1.0f / static_cast<float>(n); break;
    case FFT_NORM_SQRT:
      pSpec->bScaleForward = 1;
      pSpec->bScaleInverse = 1;
      pSpec->fScale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
      break;
    case FFT_NORM_NONE: pSpec->fScale = 0.0f; break;
    default: return DSP_STATUS_BAD_FFT_FLAG;
  }
  if (nOrder > 10 && pInitBuffer == nullptr) return DSP_STATUS_NULL_POINTER;
  // The blocked transform of the largest orders is not built: refuse them with the record dead.
  if (nOrder > kFftMaxBuiltOrder) return DSP_STATUS_BAD_FFT_ORDER;
  if (nOrder >= 6) {
    const float* pSine = FFT_SINE_TABLE_1024;
    int32_t nTableOrder = 10;
    if (nOrder > 10) {
      pSine = reinterpret_cast<float*>(AlignUp32(pInitBuffer));
      FftBuildSineTable(nOrder, const_cast<float*>(pSine));
      nTableOrder = nOrder;
    }
    pSpec->pBitRevTable = reinterpret_cast<int32_t*>(pSpec + 1);
    pSpec->pTwiddles = reinterpret_cast<float*>(FftBuildBitReverseTable(nOrder, pSpec->pBitRevTable));
    FftBuildKernelTwiddles(nOrder, pSine, nTableOrder, pSpec->pTwiddles);
    pSpec->iWorkSize = 8 * n;
  }
  pSpec->iId = FFT_SPEC_ID;
  *ppSpec = pSpec;
  return DSP_STATUS_OK;
}
