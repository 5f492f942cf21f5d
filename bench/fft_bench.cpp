// The 1024-point in-place forward transform the headphone virtualiser runs, at every processor
// level, beside FFTW (single precision, measured plan) and KissFFT. Prints our time over theirs.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/sim.h"
#include "ratio_reporter.h"

namespace {

constexpr int kOrder = 10, kN = 1 << kOrder;

std::vector<float> Signal() {
  std::vector<float> v(2 * kN);
  for (int i = 0; i < 2 * kN; ++i) v[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
  return v;
}

void BM_Dsp(benchmark::State& state) {
  const int nLevel = static_cast<int>(state.range(0));
  if (DspSetCpuLevel(kDspSimLevelCodes[nLevel]) != DSP_STATUS_OK) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  tFftSpec* pSpec = nullptr;
  DspFftInitAlloc(&pSpec, kOrder, FFT_NORM_NONE, 2);
  std::vector<uint8_t> work(pSpec->iWorkSize + 32);
  float* pData = static_cast<float*>(DspMalloc(8 * kN));
  const std::vector<float> x = Signal();
  std::copy(x.begin(), x.end(), pData);
  for (auto _ : state) {
    DspFftForward(pData, pSpec, work.data());
    benchmark::ClobberMemory();
  }
  DspFree(pData);
  DspFftFree(pSpec);
  DspSetCpuLevel(0);
}
BENCHMARK(BM_Dsp)->DenseRange(0, 4)->ArgName("level");

void BM_Fftw(benchmark::State& state) {
  auto* pData = fftwf_alloc_complex(kN);
  fftwf_plan plan = fftwf_plan_dft_1d(kN, pData, pData, FFTW_FORWARD, FFTW_MEASURE);
  const std::vector<float> x = Signal();
  std::copy(x.begin(), x.end(), reinterpret_cast<float*>(pData));
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(pData);
}
BENCHMARK(BM_Fftw);

void BM_KissFft(benchmark::State& state) {
  kiss_fft_cfg cfg = kiss_fft_alloc(kN, 0, nullptr, nullptr);
  const std::vector<float> x = Signal();
  std::vector<kiss_fft_cpx> in(kN), out(kN);
  for (int i = 0; i < kN; ++i) in[i] = {x[2 * i], x[2 * i + 1]};
  for (auto _ : state) {
    kiss_fft(cfg, in.data(), out.data());  // KissFFT has no in-place transform
    benchmark::ClobberMemory();
  }
  kiss_fft_free(cfg);
}
BENCHMARK(BM_KissFft);

}  // namespace

int main(int argc, char** argv) {
  DspInitCpuLevel();
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double fftw = reporter.Time("BM_Fftw");
  const double kiss = reporter.Time("BM_KissFft");
  std::printf("\n1024-point forward transform, our time over theirs:\n");
  for (int nLevel = 0; nLevel < 5; ++nLevel) {
    const std::string name = "BM_Dsp/level:" + std::to_string(nLevel);
    const double ours = reporter.Time(name);
    if (ours <= 0) continue;
    std::printf("  level %d: %8.1f ns   vs FFTW %.2f   vs KissFFT %.2f\n", nLevel, ours, fftw > 0 ? ours / fftw : 0.0,
                kiss > 0 ? ours / kiss : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
