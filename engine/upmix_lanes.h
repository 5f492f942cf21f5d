// Doubles side by side in one register for the up-mixer: each lane has a double's own arithmetic
// (no fused multiply-add, nothing reordered), so every lane's results equal the scalar ones bit
// for bit. The pair (SSE2) is in every build; the quad (AVX) only where a file is compiled for
// AVX (engine_level.h).
#pragma once

#include <immintrin.h>

#include "engine/engine_level.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {

struct tPair {
  static constexpr int kLanes = 2;
  __m128d v;
  static tPair Zero() { return {_mm_setzero_pd()}; }
  static tPair Load(const double* p) { return {_mm_loadu_pd(p)}; }
  // Both lanes *p.
  static tPair Broadcast(const double* p) { return {_mm_load1_pd(p)}; }
  static tPair Set(double x) { return {_mm_set1_pd(x)}; }
  // The floats at p, widened (exactly).
  static tPair LoadFloats(const float* p) {
    return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))};
  }
  void Store(double* p) const { _mm_storeu_pd(p, v); }
  // Rounded to floats at p.
  void StoreFloats(float* p) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
  }
  // From the value pairs at at(lane): their first values into *pFirst, their second into *pSecond.
  // The addresses come from a function, not an array, so that no pointer goes through memory.
  template <class F>
  static void GatherPairs(F at, tPair* pFirst, tPair* pSecond) {
    const __m128d a = _mm_loadu_pd(at(0)), b = _mm_loadu_pd(at(1));
    pFirst->v = _mm_unpacklo_pd(a, b);
    pSecond->v = _mm_unpackhi_pd(a, b);
  }
  // out[n] takes value n of apSource[lane] in each lane, for n < 32.
  static void Gather32(tPair* out, const double* const* apSource) {
    for (int n = 0; n < 32; n += 2) {
      const __m128d a = _mm_loadu_pd(apSource[0] + n), b = _mm_loadu_pd(apSource[1] + n);
      out[n].v = _mm_unpacklo_pd(a, b);
      out[n + 1].v = _mm_unpackhi_pd(a, b);
    }
  }
  // The other way: value n of apDest[lane] from lane `lane` of in[n].
  static void Scatter32(double* const* apDest, const tPair* in) {
    for (int n = 0; n < 32; n += 2) {
      _mm_storeu_pd(apDest[0] + n, _mm_unpacklo_pd(in[n].v, in[n + 1].v));
      _mm_storeu_pd(apDest[1] + n, _mm_unpackhi_pd(in[n].v, in[n + 1].v));
    }
  }
};
inline tPair operator+(tPair a, tPair b) { return {_mm_add_pd(a.v, b.v)}; }
inline tPair operator-(tPair a, tPair b) { return {_mm_sub_pd(a.v, b.v)}; }
inline tPair operator*(tPair a, tPair b) { return {_mm_mul_pd(a.v, b.v)}; }
inline tPair operator/(tPair a, tPair b) { return {_mm_div_pd(a.v, b.v)}; }
// The lanes in the other order.
inline tPair Reverse(tPair a) { return {_mm_shuffle_pd(a.v, a.v, 1)}; }
// Comparisons give masks: all ones in the lanes where they hold (never where a NaN is compared).
inline tPair GreaterEqual(tPair a, tPair b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline tPair Greater(tPair a, tPair b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
// ifSet in the lanes where mask is set, ifClear in the others.
inline tPair Select(tPair mask, tPair ifSet, tPair ifClear) {
  return {_mm_or_pd(_mm_and_pd(mask.v, ifSet.v), _mm_andnot_pd(mask.v, ifClear.v))};
}
// a < b ? a : b and a > b ? a : b, lane by lane: b where either is a NaN.
inline tPair Min(tPair a, tPair b) { return {_mm_min_pd(a.v, b.v)}; }
inline tPair Max(tPair a, tPair b) { return {_mm_max_pd(a.v, b.v)}; }

#if defined(__AVX__)
struct tQuad {
  static constexpr int kLanes = 4;
  __m256d v;
  static tQuad Zero() { return {_mm256_setzero_pd()}; }
  static tQuad Load(const double* p) { return {_mm256_loadu_pd(p)}; }
  static tQuad Broadcast(const double* p) { return {_mm256_broadcast_sd(p)}; }
  static tQuad Set(double x) { return {_mm256_set1_pd(x)}; }
  static tQuad LoadFloats(const float* p) { return {_mm256_cvtps_pd(_mm_loadu_ps(p))}; }
  void Store(double* p) const { _mm256_storeu_pd(p, v); }
  void StoreFloats(float* p) const { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
  template <class F>
  static void GatherPairs(F at, tQuad* pFirst, tQuad* pSecond) {
    // Lanes 0 and 2 from the low halves, 1 and 3 from the high halves, so the unpacks keep order.
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at(0))), _mm_loadu_pd(at(2)), 1);
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at(1))), _mm_loadu_pd(at(3)), 1);
    pFirst->v = _mm256_unpacklo_pd(even, odd);
    pSecond->v = _mm256_unpackhi_pd(even, odd);
  }
  // Four values of four rows become four values of four lanes; it is its own inverse.
  static void Transpose(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
    const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab0, cd0, 0x20);
    b = _mm256_permute2f128_pd(ab1, cd1, 0x20);
    c = _mm256_permute2f128_pd(ab0, cd0, 0x31);
    d = _mm256_permute2f128_pd(ab1, cd1, 0x31);
  }
  static void Gather32(tQuad* out, const double* const* apSource) {
    for (int n = 0; n < 32; n += 4) {
      __m256d a = _mm256_loadu_pd(apSource[0] + n), b = _mm256_loadu_pd(apSource[1] + n);
      __m256d c = _mm256_loadu_pd(apSource[2] + n), d = _mm256_loadu_pd(apSource[3] + n);
      Transpose(a, b, c, d);
      out[n].v = a;
      out[n + 1].v = b;
      out[n + 2].v = c;
      out[n + 3].v = d;
    }
  }
  static void Scatter32(double* const* apDest, const tQuad* in) {
    for (int n = 0; n < 32; n += 4) {
      __m256d a = in[n].v, b = in[n + 1].v, c = in[n + 2].v, d = in[n + 3].v;
      Transpose(a, b, c, d);
      _mm256_storeu_pd(apDest[0] + n, a);
      _mm256_storeu_pd(apDest[1] + n, b);
      _mm256_storeu_pd(apDest[2] + n, c);
      _mm256_storeu_pd(apDest[3] + n, d);
    }
  }
};
inline tQuad operator+(tQuad a, tQuad b) { return {_mm256_add_pd(a.v, b.v)}; }
inline tQuad operator-(tQuad a, tQuad b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline tQuad operator*(tQuad a, tQuad b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline tQuad operator/(tQuad a, tQuad b) { return {_mm256_div_pd(a.v, b.v)}; }
inline tQuad GreaterEqual(tQuad a, tQuad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OS)}; }
inline tQuad Greater(tQuad a, tQuad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OS)}; }
inline tQuad Select(tQuad mask, tQuad ifSet, tQuad ifClear) { return {_mm256_blendv_pd(ifClear.v, ifSet.v, mask.v)}; }
inline tQuad Min(tQuad a, tQuad b) { return {_mm256_min_pd(a.v, b.v)}; }
inline tQuad Max(tQuad a, tQuad b) { return {_mm256_max_pd(a.v, b.v)}; }
inline tQuad Reverse(tQuad a) {
  const __m256d halves = _mm256_permute2f128_pd(a.v, a.v, 1);
  return {_mm256_permute_pd(halves, 0x5)};
}
// The widest pack of the build.
using tLanes = tQuad;
#else
using tLanes = tPair;
#endif

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
