// The vector type of the build being compiled: four floats (SSE) below level 4, eight (AVX)
// at level 4. An eight-float vector is two independent four-float units, each with its own
// address, so code written for four lanes runs two units at once at level 4. Every shuffle
// used here works within a unit. Internal linkage throughout, so nothing here becomes a symbol
// another build could share.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/level/level.h"

// Small kernels must melt into their loops: an out-of-line call would spill every register.
#define DSP_INLINE inline __attribute__((always_inline))

namespace DSP_LEVEL_NS {
namespace {

#if DSP_LEVEL == 4
typedef __m256 VF;
constexpr int kUnits = 2;
inline VF VLoad(const float* p) { return _mm256_loadu_ps(p); }
inline void VStore(float* p, VF v) { _mm256_storeu_ps(p, v); }
inline VF VSet1(float f) { return _mm256_set1_ps(f); }
inline VF VAdd(VF a, VF b) { return _mm256_add_ps(a, b); }
inline VF VSub(VF a, VF b) { return _mm256_sub_ps(a, b); }
inline VF VMul(VF a, VF b) { return _mm256_mul_ps(a, b); }
inline VF VAnd(VF a, VF b) { return _mm256_and_ps(a, b); }
inline VF VXor(VF a, VF b) { return _mm256_xor_ps(a, b); }
inline VF VUnpackLo(VF a, VF b) { return _mm256_unpacklo_ps(a, b); }
inline VF VUnpackHi(VF a, VF b) { return _mm256_unpackhi_ps(a, b); }
template <int kImm>
inline VF VShuffle(VF a, VF b) {
  return _mm256_shuffle_ps(a, b, kImm);
}
// Four floats from each unit's address.
inline VF VLoadUnits(const float* p0, const float* p1) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0)), _mm_loadu_ps(p1), 1);
}
inline void VStoreUnits(float* p0, float* p1, VF v) {
  _mm_storeu_ps(p0, _mm256_castps256_ps128(v));
  _mm_storeu_ps(p1, _mm256_extractf128_ps(v, 1));
}
// The same four floats for each unit.
inline VF VLoadEachUnit(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
// The four floats of unit kUnit.
template <int kUnit>
inline __m128 VUnit(VF v) {
  return kUnit == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1);
}
// The eight complex values whose real parts are re and imaginary parts im, interleaved to p.
inline void VStoreInterleaved(float* p, VF re, VF im) {
  const VF lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);  // values 0 1 | 4 5, 2 3 | 6 7
  _mm_storeu_ps(p, _mm256_castps256_ps128(lo));  // halves stored apart: no lane-crossing shuffle
  _mm_storeu_ps(p + 4, _mm256_castps256_ps128(hi));
  _mm_storeu_ps(p + 8, _mm256_extractf128_ps(lo, 1));
  _mm_storeu_ps(p + 12, _mm256_extractf128_ps(hi, 1));
}
#else
typedef __m128 VF;
constexpr int kUnits = 1;
inline VF VLoad(const float* p) { return _mm_loadu_ps(p); }
inline void VStore(float* p, VF v) { _mm_storeu_ps(p, v); }
inline VF VSet1(float f) { return _mm_set1_ps(f); }
inline VF VAdd(VF a, VF b) { return _mm_add_ps(a, b); }
inline VF VSub(VF a, VF b) { return _mm_sub_ps(a, b); }
inline VF VMul(VF a, VF b) { return _mm_mul_ps(a, b); }
inline VF VAnd(VF a, VF b) { return _mm_and_ps(a, b); }
inline VF VXor(VF a, VF b) { return _mm_xor_ps(a, b); }
inline VF VUnpackLo(VF a, VF b) { return _mm_unpacklo_ps(a, b); }
inline VF VUnpackHi(VF a, VF b) { return _mm_unpackhi_ps(a, b); }
template <int kImm>
inline VF VShuffle(VF a, VF b) {
  return _mm_shuffle_ps(a, b, kImm);
}
inline VF VLoadUnits(const float* p0, const float*) { return _mm_loadu_ps(p0); }
inline void VStoreUnits(float* p0, float*, VF v) { _mm_storeu_ps(p0, v); }
inline VF VLoadEachUnit(const float* p) { return _mm_loadu_ps(p); }
template <int kUnit>
inline __m128 VUnit(VF v) {
  return v;
}
inline void VStoreInterleaved(float* p, VF re, VF im) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}
#endif

constexpr int kLanes = 4 * kUnits;
constexpr uintptr_t kVectorBytes = sizeof(VF);

inline bool IsAligned(const void* p, uintptr_t uBytes) { return (reinterpret_cast<uintptr_t>(p) & (uBytes - 1)) == 0; }

}  // namespace
}  // namespace DSP_LEVEL_NS
