// Float samples from outside, made safe for the filters: NaN and infinities become 0 and finite
// values are held to +-kFloatInputLimit. One bad sample then never reaches a filter state, and a
// wild one (1e30) can neither overflow a state nor hold the limiter down for seconds: what the
// limit lets through is 24 dB over full scale, which the limiter releases in about half a second.
#pragma once

#include <emmintrin.h>

#include <cfloat>

#include "engine/engine_build.h"

namespace ENGINE_NS {

constexpr float kFloatInputLimit = 16.0f;

inline float GuardSample(float x) {
  if (!(x >= -FLT_MAX && x <= FLT_MAX)) return 0.0f;  // NaN, infinities
  return x > kFloatInputLimit ? kFloatInputLimit : (x < -kFloatInputLimit ? -kFloatInputLimit : x);
}

// Four samples at once, as GuardSample.
inline __m128 GuardSamples(__m128 x) {
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 finite = _mm_cmple_ps(_mm_and_ps(x, absMask), _mm_set1_ps(FLT_MAX));  // false for NaN too
  const __m128 limit = _mm_set1_ps(kFloatInputLimit);
  return _mm_and_ps(_mm_max_ps(_mm_min_ps(x, limit), _mm_sub_ps(_mm_setzero_ps(), limit)), finite);
}

// True when none of n samples (a multiple of 4) is NaN or infinite.
inline bool AllFinite(const float* p, int n) {
  // x - x is 0 for every finite x and NaN otherwise; NaN survives the sum.
  __m128 sum = _mm_setzero_ps();
  for (int i = 0; i < n; i += 4) {
    const __m128 x = _mm_loadu_ps(p + i);
    sum = _mm_add_ps(sum, _mm_sub_ps(x, x));
  }
  return _mm_movemask_ps(_mm_cmpunord_ps(sum, sum)) == 0;
}

}  // namespace ENGINE_NS
