// The in-place forward transform at every processor level, beside FFTW (single precision,
// measured plan) and KissFFT: the virtualiser's 1024 points, order 12, and the blocked orders
// 18 to 22. Prints our time over theirs per order and level, from the medians of the runs.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "dsp/dsp.h"
#include "dsp/sim.h"

namespace {

constexpr int kOrders[] = {10, 12, 18, 19, 20, 21, 22};

void FillSignal(float* p, int n) {
  for (int i = 0; i < 2 * n; ++i) p[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
}

void BM_Dsp(benchmark::State& state) {
  const int nOrder = static_cast<int>(state.range(0)), nLevel = static_cast<int>(state.range(1)), n = 1 << nOrder;
  if (DspSetCpuLevel(kDspSimLevelCodes[nLevel]) != DSP_STATUS_OK) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  tFftSpec* pSpec = nullptr;
  DspFftInitAlloc(&pSpec, nOrder, FFT_NORM_NONE, 2);
  std::vector<uint8_t> work(pSpec->iWorkSize + 32);
  float* pData = static_cast<float*>(DspMalloc(8 * n));
  FillSignal(pData, n);
  for (auto _ : state) {
    DspFftForward(pData, pSpec, work.data());
    benchmark::ClobberMemory();
  }
  DspFree(pData);
  DspFftFree(pSpec);
  DspSetCpuLevel(0);
}

void BM_Fftw(benchmark::State& state) {
  const int n = 1 << state.range(0);
  auto* pData = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, pData, pData, FFTW_FORWARD, FFTW_MEASURE);
  if (plan == nullptr) {
    fftwf_free(pData);
    state.SkipWithError(("FFTW did not plan the " + std::to_string(n) + "-point complex transform").c_str());
    return;
  }
  FillSignal(reinterpret_cast<float*>(pData), n);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(pData);
}

void BM_KissFft(benchmark::State& state) {
  const int n = 1 << state.range(0);
  kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
  if (cfg == nullptr) {
    state.SkipWithError(("KissFFT did not set up the " + std::to_string(n) + "-point transform").c_str());
    return;
  }
  std::vector<kiss_fft_cpx> in(n), out(n);
  FillSignal(reinterpret_cast<float*>(in.data()), n);
  for (auto _ : state) {
    kiss_fft(cfg, in.data(), out.data());  // KissFFT has no in-place transform
    benchmark::ClobberMemory();
  }
  kiss_fft_free(cfg);
}

void Register() {
  for (int nOrder : kOrders) {
    for (int nLevel = 0; nLevel < 5; ++nLevel) {
      benchmark::RegisterBenchmark("BM_Dsp", BM_Dsp)->Args({nOrder, nLevel})->ArgNames({"order", "level"});
    }
    benchmark::RegisterBenchmark("BM_Fftw", BM_Fftw)->Arg(nOrder)->ArgName("order");
    benchmark::RegisterBenchmark("BM_KissFft", BM_KissFft)->Arg(nOrder)->ArgName("order");
  }
}

}  // namespace

int main(int argc, char** argv) {
  DspInitCpuLevel();
  Register();
  CRatioReporter reporter;
  RunBenchmarksForMedians(argc, argv, 3, &reporter);
  std::printf("\nForward transform, our time over theirs:\n");
  for (int nOrder : kOrders) {
    const std::string order = "order:" + std::to_string(nOrder);
    for (int nLevel = 0; nLevel < 5; ++nLevel) {
      const std::string name = "BM_Dsp/" + order + "/level:" + std::to_string(nLevel);
      const double ours = reporter.Time(name);
      if (ours <= 0) continue;
      std::printf("  order %2d level %d: %12.1f ns   vs FFTW %s   vs KissFFT %s\n", nOrder, nLevel, ours,
                  reporter.Ratio(name, "BM_Fftw/" + order).c_str(), reporter.Ratio(name, "BM_KissFft/" + order).c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
