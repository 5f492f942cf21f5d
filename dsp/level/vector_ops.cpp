// Element-wise float vector operations. Every product and every sum is its own rounding, so
// all levels give the same bits whatever path an element takes.
#include "dsp/level/simd.h"

namespace DSP_LEVEL_NS {
namespace {

// Arrays of any alignment are accepted, so single elements move through byte copies.
inline float LoadF(const float* p) {
  float f;
  __builtin_memcpy(&f, p, sizeof f);
  return f;
}
inline void StoreF(float* p, float f) { __builtin_memcpy(p, &f, sizeof f); }

constexpr int kSmall = 10;  // up to this many elements, one at a time

// Runs scalar(i) on single elements and vector(i) on kLanes * 2 elements per step, the
// destination peeled to the vector alignment first when it is float-aligned.
template <class Scalar, class Vector>
inline void ForEach(const float* pDst, int32_t nLen, Scalar scalar, Vector vector) {
  int32_t i = 0;
  if (nLen > kSmall) {
    if (IsAligned(pDst, sizeof(float))) {
      while (i < nLen && !IsAligned(pDst + i, kVectorBytes)) scalar(i++);
    }
    for (; i + 2 * kLanes <= nLen; i += 2 * kLanes) {
      vector(i);
      vector(i + kLanes);
    }
  }
  for (; i < nLen; ++i) scalar(i);
}

}  // namespace

DSP_STATUS Abs(const float* pSrc, float* pDst, int32_t nLen) {
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  const VF vMask = VSet1(__builtin_bit_cast(float, 0x7FFFFFFFu));
  ForEach(
      pDst, nLen,
      [&](int32_t i) { StoreF(pDst + i, __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, LoadF(pSrc + i)) & 0x7FFFFFFFu)); },
      [&](int32_t i) { VStore(pDst + i, VAnd(VLoad(pSrc + i), vMask)); });
  return DSP_STATUS_OK;
}

DSP_STATUS Copy(const float* pSrc, float* pDst, int32_t nLen) {
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  if (pSrc != pDst) __builtin_memcpy(pDst, pSrc, static_cast<uint64_t>(nLen) * sizeof(float));
  return DSP_STATUS_OK;
}

DSP_STATUS Zero(float* pDst, int32_t nLen) {
  if (pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  __builtin_memset(pDst, 0, static_cast<uint64_t>(nLen) * sizeof(float));
  return DSP_STATUS_OK;
}

DSP_STATUS MulC(const float* pSrc, float fConst, float* pDst, int32_t nLen) {
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  // Exact results for the two common constants: NaN payloads kept, zero whatever the source.
  if (fConst == 1.0f) return Copy(pSrc, pDst, nLen);
  if (fConst == 0.0f) return Zero(pDst, nLen);
  const VF vConst = VSet1(fConst);
  ForEach(
      pDst, nLen, [&](int32_t i) { StoreF(pDst + i, LoadF(pSrc + i) * fConst); },
      [&](int32_t i) { VStore(pDst + i, VMul(VLoad(pSrc + i), vConst)); });
  return DSP_STATUS_OK;
}

DSP_STATUS AddInPlace(const float* pSrc, float* pSrcDst, int32_t nLen) {
  if (pSrc == nullptr || pSrcDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  ForEach(
      pSrcDst, nLen, [&](int32_t i) { StoreF(pSrcDst + i, LoadF(pSrcDst + i) + LoadF(pSrc + i)); },
      [&](int32_t i) { VStore(pSrcDst + i, VAdd(VLoad(pSrcDst + i), VLoad(pSrc + i))); });
  return DSP_STATUS_OK;
}

DSP_STATUS Add(const float* pSrc1, const float* pSrc2, float* pDst, int32_t nLen) {
  if (pSrc1 == nullptr || pSrc2 == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  ForEach(
      pDst, nLen, [&](int32_t i) { StoreF(pDst + i, LoadF(pSrc1 + i) + LoadF(pSrc2 + i)); },
      [&](int32_t i) { VStore(pDst + i, VAdd(VLoad(pSrc1 + i), VLoad(pSrc2 + i))); });
  return DSP_STATUS_OK;
}

DSP_STATUS AddProductC(const float* pSrc, float fConst, float* pSrcDst, int32_t nLen) {
  if (pSrc == nullptr || pSrcDst == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nLen <= 0) return DSP_STATUS_BAD_SIZE;
  const VF vConst = VSet1(fConst);
  ForEach(
      pSrcDst, nLen, [&](int32_t i) { StoreF(pSrcDst + i, LoadF(pSrcDst + i) + LoadF(pSrc + i) * fConst); },
      [&](int32_t i) { VStore(pSrcDst + i, VAdd(VLoad(pSrcDst + i), VMul(VLoad(pSrc + i), vConst))); });
  return DSP_STATUS_OK;
}

}  // namespace DSP_LEVEL_NS
