// The virtualiser's spectral products, compiled once for every processor and once with AVX
// (engine_level.h): the AVX build takes four bins a step where SSE2 takes two, each bin with the
// same operations in the same order. All the terms of an accumulator go in one pass over the bins,
// which reads and writes the accumulator once instead of once a term.
#include <immintrin.h>

#include "engine/engine_level.h"
#include "engine/virtualizer.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {

void MultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* const apX[], const tComplexFloat* const apH[],
                        int nTerms) {
  static_assert(sizeof(tComplexFloat) == 2 * sizeof(float));
  // Per term (xr hr, xr hi) and (xi hi, xi hr), the second negated in its real lanes, summed and
  // added; each product, difference and sum rounds as in the one-bin form. The accumulator stays
  // in a register over the terms.
  float* acc = &pAcc[0].re;
  int k = 0;
#if defined(__AVX__)
  const __m256 negateReal8 = _mm256_set_ps(1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f);
  for (; k + 4 <= kVirtualizerBins; k += 4) {
    __m256 sum = _mm256_loadu_ps(acc + 2 * k);
    for (int t = 0; t < nTerms; ++t) {
      const __m256 vx = _mm256_loadu_ps(&apX[t][k].re);
      const __m256 vh = _mm256_loadu_ps(&apH[t][k].re);
      const __m256 re = _mm256_shuffle_ps(vx, vx, _MM_SHUFFLE(2, 2, 0, 0));
      const __m256 im = _mm256_shuffle_ps(vx, vx, _MM_SHUFFLE(3, 3, 1, 1));
      const __m256 swapped = _mm256_shuffle_ps(vh, vh, _MM_SHUFFLE(2, 3, 0, 1));
      sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(re, vh), _mm256_mul_ps(_mm256_mul_ps(im, swapped), negateReal8)));
    }
    _mm256_storeu_ps(acc + 2 * k, sum);
  }
#endif
  const __m128 negateReal = _mm_set_ps(1.0f, -1.0f, 1.0f, -1.0f);
  for (; k + 2 <= kVirtualizerBins; k += 2) {
    __m128 sum = _mm_loadu_ps(acc + 2 * k);
    for (int t = 0; t < nTerms; ++t) {
      const __m128 vx = _mm_loadu_ps(&apX[t][k].re);
      const __m128 vh = _mm_loadu_ps(&apH[t][k].re);
      const __m128 re = _mm_shuffle_ps(vx, vx, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 im = _mm_shuffle_ps(vx, vx, _MM_SHUFFLE(3, 3, 1, 1));
      const __m128 swapped = _mm_shuffle_ps(vh, vh, _MM_SHUFFLE(2, 3, 0, 1));
      sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(re, vh), _mm_mul_ps(_mm_mul_ps(im, swapped), negateReal)));
    }
    _mm_storeu_ps(acc + 2 * k, sum);
  }
  for (; k < kVirtualizerBins; ++k) {
    for (int t = 0; t < nTerms; ++t) {
      const tComplexFloat x = apX[t][k], h = apH[t][k];
      pAcc[k].re += x.re * h.re - x.im * h.im;
      pAcc[k].im += x.re * h.im + x.im * h.re;
    }
  }
}

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
