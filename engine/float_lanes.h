// Floats side by side in one register for the engine's kernels that are compiled for every
// processor and again with AVX (engine_level.h): eight lanes where the file is compiled for AVX,
// four otherwise. Each lane has a float's own arithmetic (nothing fused or reordered), so every
// lane's results equal the scalar ones bit for bit.
#pragma once

#include <immintrin.h>

#include "engine/engine_level.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {

#if defined(__AVX__)
using V = __m256;
constexpr int kLanes = 8;
inline V Set(float f) { return _mm256_set1_ps(f); }
inline V Load(const float* p) { return _mm256_loadu_ps(p); }
inline void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
inline V Add(V a, V b) { return _mm256_add_ps(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V Div(V a, V b) { return _mm256_div_ps(a, b); }
inline V And(V a, V b) { return _mm256_and_ps(a, b); }
inline V Xor(V a, V b) { return _mm256_xor_ps(a, b); }
inline V Less(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline V NotNumber(V a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
// Lanes of mask m from a, the others from b. Not blendv: the compiler turns that into a vector
// condition, which it splits into single lanes where AVX has no 256-bit integer operations.
inline V Select(V m, V a, V b) { return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b)); }
// The lanes in the other order.
inline V Reverse(V a) {
  const V halves = _mm256_permute2f128_ps(a, a, 1);
  return _mm256_shuffle_ps(halves, halves, _MM_SHUFFLE(0, 1, 2, 3));
}
#else
using V = __m128;
constexpr int kLanes = 4;
inline V Set(float f) { return _mm_set1_ps(f); }
inline V Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(float* p, V v) { _mm_storeu_ps(p, v); }
inline V Add(V a, V b) { return _mm_add_ps(a, b); }
inline V Sub(V a, V b) { return _mm_sub_ps(a, b); }
inline V Mul(V a, V b) { return _mm_mul_ps(a, b); }
inline V Div(V a, V b) { return _mm_div_ps(a, b); }
inline V And(V a, V b) { return _mm_and_ps(a, b); }
inline V Xor(V a, V b) { return _mm_xor_ps(a, b); }
inline V Less(V a, V b) { return _mm_cmplt_ps(a, b); }
inline V NotNumber(V a) { return _mm_cmpunord_ps(a, a); }
inline V Select(V m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
inline V Reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
#endif

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
