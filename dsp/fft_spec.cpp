// FFT set-up records: the size rule, the permutation tables and the twiddle blocks,
// with those of the blocked transform of orders 18-27.
#include <cmath>
#include <cstring>

#include "dsp/fft_internal.h"

namespace {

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

// cos and sin of 2 pi t / 2^tableOrder, each exactly a sine-table value with its quadrant's sign.
void TableCosSin(const float* pSine, int32_t nTableOrder, int64_t t, float* pCos, float* pSin) {
  const int64_t nQuarter = int64_t{1} << (nTableOrder - 2);
  const int64_t u = t & (nQuarter - 1);
  switch ((t >> (nTableOrder - 2)) & 3) {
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

int32_t ReverseBits(int32_t v, int32_t nBits) {
  int32_t r = 0;
  for (int32_t b = 0; b < nBits; ++b) r |= ((v >> b) & 1) << (nBits - 1 - b);
  return r;
}

// Entry t = (t reversed over order - 12 bits) x 64: the first column of the partner of tile t.
int32_t* FftBuildTileTable(int32_t nOrder, int32_t* pTable) {
  const int32_t nBits = nOrder - 12;
  for (int32_t t = 0; t < (1 << nBits); ++t) pTable[t] = 64 * ReverseBits(t, nBits);
  return pTable + (1 << nBits);
}

// The column twiddles of a blocked level of order nOrder: per column group, per column pass
// (span s), blocks of four positions j = rho e + c, each the element t = rho d + G e + c of the
// transforms of length L = R (s / e) d that the pass forms: cos(2 pi r t / L), then
// -sin(2 pi r t / L), for r = 1 .. R - 1.
void FftBuildColumnTwiddles(int32_t nOrder, const float* pSine, int32_t nTableOrder, float* p) {
  const int32_t k = FFT_LARGE_SPLIT[nOrder], m = nOrder - k, nLogE = FFT_LARGE_GROUP[nOrder] - k;
  const int64_t d = int64_t{1} << m, e = int64_t{1} << nLogE;
  for (int64_t nGroup = 0; nGroup < d / e; ++nGroup) {
    int64_t s = e;
    for (int32_t nDone = 0; nDone < k;) {
      const int32_t nRadix = FftColumnRadix(k, nDone);
      const int64_t nLen = nRadix * (s / e) * d;
      const int64_t nStride = (int64_t{1} << nTableOrder) / nLen;  // table steps per step of t
      for (int64_t j0 = 0; j0 < s; j0 += 4) {
        for (int32_t r = 1; r < nRadix; ++r) {
          for (int32_t lane = 0; lane < 4; ++lane) {
            const int64_t j = j0 + lane, t = (j >> nLogE) * d + nGroup * e + (j & (e - 1));
            float fCos, fSin;
            TableCosSin(pSine, nTableOrder, r * t * nStride, &fCos, &fSin);
            p[lane] = fCos;
            p[4 + lane] = -fSin;
          }
          p += 8;
        }
      }
      s *= nRadix;
      nDone += nRadix == 8 ? 3 : 2;
    }
  }
}

// The twiddles of a blocked level and of everything nested in it, from pArea on: the kernel
// twiddles of the innermost sub-transform, then the column twiddles of the levels from the
// innermost outwards, 8 x 2^(level's order) bytes reserved for each. Sets pTwiddles,
// apLevelTwiddles and the work size the level needs; returns the end of its area.
uint8_t* FftBuildLevelTwiddles(tFftSpec* pSpec, int32_t nOrder, const float* pSine, int32_t nTableOrder, int32_t nLevel,
                               uint8_t* pArea) {
  const int32_t m = nOrder - FFT_LARGE_SPLIT[nOrder];
  uint8_t* pEnd;
  if (m <= kFftMaxKernelOrder) {
    pSpec->pTwiddles = reinterpret_cast<float*>(pArea);
    pEnd = FftBuildKernelTwiddles(m, pSine, nTableOrder, pSpec->pTwiddles);
    pSpec->iWorkSize = 8 << m;
  } else {
    pEnd = FftBuildLevelTwiddles(pSpec, m, pSine, nTableOrder, nLevel + 1, pArea);
  }
  pSpec->apLevelTwiddles[nLevel] = reinterpret_cast<float*>(pEnd);
  FftBuildColumnTwiddles(nOrder, pSine, nTableOrder, pSpec->apLevelTwiddles[nLevel]);
  const int32_t cbGroup = 8 << FFT_LARGE_GROUP[nOrder];
  if (pSpec->iWorkSize < cbGroup) pSpec->iWorkSize = cbGroup;
  return pEnd + (int64_t{8} << nOrder);
}

// The tables of the blocked transform: the permutation at pBitRevTable (the quarter table for
// order 18; the tile table and the tile swap list above), the twiddles from pTables on.
uint8_t* FftInitLarge(tFftSpec* pSpec, int32_t nOrder, const float* pSine, int32_t nTableOrder, uint8_t* pTables) {
  if (nOrder == 18) {
    FftBuildBitReverseTable(nOrder, pSpec->pBitRevTable);
  } else {
    FftBuildSwapList(12, FftBuildTileTable(nOrder, pSpec->pBitRevTable));
  }
  uint8_t* pEnd = FftBuildLevelTwiddles(pSpec, nOrder, pSine, nTableOrder, 0, pTables);
  if (nOrder >= 19 && pSpec->iWorkSize < 65536) pSpec->iWorkSize = 65536;  // two tiles of 4096 elements
  return pEnd;
}

}  // namespace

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

int32_t* FftBuildSwapList(int32_t nBits, int32_t* pList) {
  const int32_t nArea = 1 << (nBits - 2);
  int32_t nAt = 0, nTop = nArea - 1;
  for (int32_t k = 1; k < nArea; ++k) {
    const int32_t c = ReverseBits(k, nBits - 2);
    if (k < c) {
      pList[nAt++] = 4 * k;
      pList[nAt++] = 4 * c;
    }
  }
  pList[nAt] = 0;
  for (int32_t k = 1; k < nArea; ++k) {
    if (ReverseBits(k, nBits - 2) == k) pList[nTop--] = 4 * k;
  }
  pList[nArea] = 0;
  return pList + nArea + 1;
}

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
  if (nOrder >= 6) {
    const float* pSine = FFT_SINE_TABLE_1024;
    int32_t nTableOrder = 10;
    if (nOrder > 10) {
      pSine = reinterpret_cast<float*>(AlignUp32(pInitBuffer));
      FftBuildSineTable(nOrder, const_cast<float*>(pSine));
      nTableOrder = nOrder;
    }
    pSpec->pBitRevTable = reinterpret_cast<int32_t*>(pSpec + 1);
    if (nOrder <= kFftMaxKernelOrder) {
      pSpec->pTwiddles = reinterpret_cast<float*>(FftBuildBitReverseTable(nOrder, pSpec->pBitRevTable));
      FftBuildKernelTwiddles(nOrder, pSine, nTableOrder, pSpec->pTwiddles);
      pSpec->iWorkSize = 8 * n;
    } else {
      // The permutation area is the quarter table's whatever the order puts there.
      uint8_t* pTables = AlignUp32(reinterpret_cast<uint8_t*>(pSpec->pBitRevTable) + RoundUp32(int64_t{n} + 4));
      FftInitLarge(pSpec, nOrder, pSine, nTableOrder, pTables);
    }
  }
  pSpec->iId = FFT_SPEC_ID;
  *ppSpec = pSpec;
  return DSP_STATUS_OK;
}
