// FFTW as the reference of the transform tests: the double-precision transform of a signal,
// the error of ours against it, and the error of FFTW's own single-precision transform.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using Complex = std::complex<double>;

// 2n floats uniform in [-1, 1): n interleaved complex values, the same for the same seed.
inline void FillSignal(float* p, int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int64_t i = 0; i < 2 * n; ++i) p[i] = dist(rng);
}
inline std::vector<float> RandomSignal(int64_t n, unsigned seed) {
  std::vector<float> v(2 * n);
  FillSignal(v.data(), n, seed);
  return v;
}

// FFTW's transform of n interleaved complex floats in double precision; bInverse: e^(+2 pi i nk/N).
inline std::vector<Complex> FftwDouble(const float* x, int64_t n, bool bInverse = false) {
  std::vector<Complex> data(n);
  for (int64_t i = 0; i < n; ++i) data[i] = {x[2 * i], x[2 * i + 1]};
  auto* p = reinterpret_cast<fftw_complex*>(data.data());
  fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), p, p, bInverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return data;
}
inline std::vector<Complex> FftwDouble(const std::vector<float>& x, bool bInverse = false) {
  return FftwDouble(x.data(), static_cast<int64_t>(x.size() / 2), bInverse);
}

struct tFftError {
  double relL2;   // |y - ref| / |ref|
  double maxAbs;  // largest |y_k - ref_k| over real and imaginary parts
};

// y, n interleaved complex floats, against ref x scale.
inline tFftError CompareToReference(const float* y, const std::vector<Complex>& ref, double scale = 1.0) {
  double err = 0, norm = 0, worst = 0;
  for (size_t k = 0; k < ref.size(); ++k) {
    const Complex want = ref[k] * scale;
    const double dr = y[2 * k] - want.real(), di = y[2 * k + 1] - want.imag();
    err += dr * dr + di * di;
    norm += std::norm(want);
    worst = std::fmax(worst, std::fmax(std::fabs(dr), std::fabs(di)));
  }
  return {std::sqrt(err / norm), worst};
}
inline double RelativeL2(const float* y, const std::vector<Complex>& ref, double scale = 1.0) {
  return CompareToReference(y, ref, scale).relL2;
}

// The largest error of FFTW's single-precision transform of x (n complex values, overwritten)
// against ref: the yardstick for ours.
inline double FftwSingleMaxError(float* x, int64_t n, const std::vector<Complex>& ref) {
  auto* p = reinterpret_cast<fftwf_complex*>(x);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), p, p, FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  return CompareToReference(x, ref).maxAbs;
}
