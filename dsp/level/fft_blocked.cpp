// Blocked forward transform for orders 18-27, which do not fit in the processor's caches. The
// whole array is put into bit-reversed order tile by tile; the first stages run as independent
// transforms of contiguous blocks, left in the split layout; the remaining k stages run on
// groups of columns (the same positions of every block) copied into the work buffer, which the
// last copy back turns into interleaved values. Orders 26 and 27 run one such level nested
// inside each block.
#include <cstring>

#include "dsp/level/fft_blocked.h"
#include "dsp/level/fft_passes.h"

namespace DSP_LEVEL_NS {
namespace {

constexpr int32_t kTileSide = 64, kTileElements = kTileSide * kTileSide;

DSP_STATUS FftCopyBlock(const float* pSrc, float* pDst, int64_t cbSize) {
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (cbSize < 1) return DSP_STATUS_BAD_SIZE;
  std::memcpy(pDst, pSrc, cbSize);
  return DSP_STATUS_OK;
}

// nColumns 8-byte elements of each of nRows rows (nStride elements apart) into the work
// buffer, one row after the other.
void FftGatherColumns(const float* pRows, float* pWork, int64_t nStride, int32_t nRows, int32_t nColumns) {
  for (int32_t r = 0; r < nRows; ++r) std::memcpy(pWork + 2 * int64_t{r} * nColumns, pRows + 2 * r * nStride, 8 * nColumns);
}

// Back from the work buffer; with bInterleave each block of positions goes from the split
// layout to interleaved values. The columns of a row are whole blocks.
void FftScatterColumns(float* pRows, const float* pWork, int64_t nStride, int32_t nRows, int32_t nColumns,
                       bool bInterleave) {
  for (int32_t r = 0; r < nRows; ++r) {
    float* pRow = pRows + 2 * r * nStride;
    const float* pFrom = pWork + 2 * int64_t{r} * nColumns;
    if (!bInterleave) {
      std::memcpy(pRow, pFrom, 8 * nColumns);
      continue;
    }
    for (int32_t c = 0; c < nColumns; c += kLanes) {
      VStoreInterleaved(pRow + 2 * c, VLoad(pFrom + 2 * c), VLoad(pFrom + 2 * c + kLanes));
    }
  }
}

// The four elements of the group at float offset nFrom (two neighbouring complex values in each
// half of the tile) put where the 12-bit reversal sends them, into the group at nTo: the top
// and the lowest index bit trade places.
struct TileGroup {
  __m128 lo, hi;
};
DSP_INLINE TileGroup LoadTileGroup(const float* pTile, int32_t nAt) {
  return {_mm_loadu_ps(pTile + nAt), _mm_loadu_ps(pTile + nAt + kTileElements)};
}
DSP_INLINE void StoreTileGroup(float* pTile, int32_t nAt, TileGroup g) {
  _mm_storeu_ps(pTile + nAt, _mm_movelh_ps(g.lo, g.hi));
  _mm_storeu_ps(pTile + nAt + kTileElements, _mm_movehl_ps(g.hi, g.lo));
}

// The 12-bit bit reversal of a contiguous tile of 4096 elements through the swap list.
void FftTileBitReverse(float* pTile, const int32_t* pSwapList) {
  StoreTileGroup(pTile, 0, LoadTileGroup(pTile, 0));
  const int32_t* p = pSwapList;
  for (; *p != 0; p += 2) {
    const TileGroup a = LoadTileGroup(pTile, p[0]), b = LoadTileGroup(pTile, p[1]);
    StoreTileGroup(pTile, p[1], a);
    StoreTileGroup(pTile, p[0], b);
  }
  for (++p; *p != 0; ++p) StoreTileGroup(pTile, *p, LoadTileGroup(pTile, *p));
}

// Orders 19 and above: the array as 64 rows of N/64 elements; tile t, the columns
// 64t .. 64t + 63 of every row, belongs reversed at the columns of the tile of its table entry.
void TileBitReverse(const tFftSpec* pSpec, const float* pSrc, float* pDst, int32_t nOrder, float* pWork) {
  const int32_t n = 1 << nOrder, nTiles = n / kTileElements;
  const int64_t nStride = n / kTileSide;
  const int32_t* pTable = pSpec->pBitRevTable;
  const int32_t* pSwapList = pTable + nTiles;
  float* pSecond = pWork + 2 * kTileElements;
  if (pSrc != pDst && nOrder <= 20) {
    for (int32_t t = 0; t < nTiles; ++t) {
      FftGatherColumns(pSrc + 2 * pTable[t], pWork, nStride, kTileSide, kTileSide);
      FftTileBitReverse(pWork, pSwapList);
      FftScatterColumns(pDst + 2 * kTileSide * t, pWork, nStride, kTileSide, kTileSide, false);
    }
    return;
  }
  if (pSrc != pDst) FftCopyBlock(pSrc, pDst, 8 * int64_t{n});
  for (int32_t t = 0; t < nTiles; ++t) {
    const int32_t nColumn = kTileSide * t, nPartner = pTable[t];
    if (nColumn > nPartner) continue;  // the partner did it
    FftGatherColumns(pDst + 2 * nColumn, pWork, nStride, kTileSide, kTileSide);
    FftTileBitReverse(pWork, pSwapList);
    if (nColumn < nPartner) {
      FftGatherColumns(pDst + 2 * nPartner, pSecond, nStride, kTileSide, kTileSide);
      FftTileBitReverse(pSecond, pSwapList);
      FftScatterColumns(pDst + 2 * nColumn, pSecond, nStride, kTileSide, kTileSide, false);
    }
    FftScatterColumns(pDst + 2 * nPartner, pWork, nStride, kTileSide, kTileSide, false);
  }
}

// The last k stages of a level of order nOrder over data whose blocks are transformed: per
// group of e columns, the n rows into the work buffer, the column passes, and back.
void ColumnStages(float* pData, int32_t nOrder, const float* pTw, bool bInterleave, float* pWork) {
  const int32_t k = FFT_LARGE_SPLIT[nOrder], m = nOrder - k;
  const int32_t d = 1 << m, nRows = 1 << k, e = 1 << (FFT_LARGE_GROUP[nOrder] - k);
  for (int32_t nGroup = 0; nGroup < d / e; ++nGroup) {
    float* pRows = pData + 2 * nGroup * e;
    FftGatherColumns(pRows, pWork, d, nRows, e);
    int32_t s = e;
    for (int32_t nDone = 0; nDone < k;) {
      const int32_t nRadix = FftColumnRadix(k, nDone);
      PlanPass(nRadix, pWork, SplitSink{pWork}, nRows * e, nRadix * s, pTw);
      pTw += 2 * (nRadix - 1) * s;
      s *= nRadix;
      nDone += nRadix == 8 ? 3 : 2;
    }
    FftScatterColumns(pRows, pWork, d, nRows, e, bInterleave);
  }
}

void FftTransformBlockedLevel(const tFftSpec* pSpec, float* pData, int32_t nOrder, int32_t nLevel, float* pWork);

// Steps 2 and 3 of a level on data in bit-reversed order: the transforms of the contiguous
// blocks (scaled when the record says so), then the column stages; the result stays in the
// split layout unless bInterleave.
void BlockStages(const tFftSpec* pSpec, float* pData, int32_t nOrder, int32_t nLevel, bool bInterleave, float* pWork) {
  const int32_t m = nOrder - FFT_LARGE_SPLIT[nOrder];
  const int32_t d = 1 << m, nBlocks = 1 << FFT_LARGE_SPLIT[nOrder];
  for (int32_t b = 0; b < nBlocks; ++b) {
    float* pBlock = pData + 2 * int64_t{b} * d;
    if (m > kFftMaxKernelOrder) {
      FftTransformBlockedLevel(pSpec, pBlock, m, nLevel + 1, pWork);
      continue;
    }
    FftTransformBitReversed(pBlock, m, pSpec->pTwiddles, pWork, false);
    if (pSpec->bScaleForward == 1) MulC(pBlock, pSpec->fScale, pBlock, 2 * d);
  }
  ColumnStages(pData, nOrder, pSpec->apLevelTwiddles[nLevel], bInterleave, pWork);
}

// A sub-transform of an order above 17 inside a level: left in the split layout, which the
// enclosing level's column stages read.
void FftTransformBlockedLevel(const tFftSpec* pSpec, float* pData, int32_t nOrder, int32_t nLevel, float* pWork) {
  BlockStages(pSpec, pData, nOrder, nLevel, false, pWork);
}

}  // namespace

void FftTransformBlocked(const tFftSpec* pSpec, const float* pSrc, float* pDst, int32_t nOrder, float* pWork) {
  const int32_t n = 1 << nOrder;
  if (nOrder == 18) {
    if (pSrc != pDst) FftCopyBlock(pSrc, pDst, 8 * int64_t{n});
    FftBitReverseInPlace(pDst, n, pSpec->pBitRevTable);
  } else {
    TileBitReverse(pSpec, pSrc, pDst, nOrder, pWork);
  }
  BlockStages(pSpec, pDst, nOrder, 0, true, pWork);
}

}  // namespace DSP_LEVEL_NS
