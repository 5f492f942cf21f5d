// The in-place forward transform of orders 6 to 22 at every processor level, beside FFTW
// (single precision, in place, measured plans) and KissFFT (out of place: it has no in-place
// transform). Prints the times and our time over theirs per order and level: medians of
// repetitions run in a random order, each the CPU time of the thread that ran it, so time spent
// waiting for a processor on a shared machine counts for no one.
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

constexpr int kMinOrder = 6, kMaxOrder = 22, kLevels = 5;
constexpr int kRepetitions = 5;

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

std::string DspName(int nOrder, int nLevel) {
  return "BM_Dsp/order:" + std::to_string(nOrder) + "/level:" + std::to_string(nLevel);
}
std::string PeerName(const char* szPeer, int nOrder) { return std::string(szPeer) + "/order:" + std::to_string(nOrder); }
// A benchmark's time in nanoseconds (order 6 takes tens of them), or a dash when it has none.
std::string Nanos(const CRatioReporter& reporter, const std::string& name) {
  const double ns = reporter.Time(name);
  if (ns <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", ns);
  return text;
}

void Register() {
  for (int nOrder = kMinOrder; nOrder <= kMaxOrder; ++nOrder) {
    for (int nLevel = 0; nLevel < kLevels; ++nLevel) {
      benchmark::RegisterBenchmark("BM_Dsp", BM_Dsp)->Args({nOrder, nLevel})->ArgNames({"order", "level"});
    }
    benchmark::RegisterBenchmark("BM_Fftw", BM_Fftw)->Arg(nOrder)->ArgName("order");
    benchmark::RegisterBenchmark("BM_KissFft", BM_KissFft)->Arg(nOrder)->ArgName("order");
  }
}

// One row per order: a cell per level, from cell(order, level), then the peers' cells.
template <class Cell>
void PrintTable(const char* szTitle, bool bPeers, const CRatioReporter& reporter, Cell cell) {
  std::printf("\n%s\norder", szTitle);
  for (int nLevel = 0; nLevel < kLevels; ++nLevel) std::printf("     level %d", nLevel);
  if (bPeers) std::printf("        FFTW     KissFFT");
  std::printf("\n");
  for (int nOrder = kMinOrder; nOrder <= kMaxOrder; ++nOrder) {
    bool bRan = reporter.Time(PeerName("BM_Fftw", nOrder)) > 0 || reporter.Time(PeerName("BM_KissFft", nOrder)) > 0;
    for (int nLevel = 0; nLevel < kLevels; ++nLevel) bRan = bRan || reporter.Time(DspName(nOrder, nLevel)) > 0;
    if (!bRan) continue;  // filtered out on the command line
    std::printf("%5d", nOrder);
    for (int nLevel = 0; nLevel < kLevels; ++nLevel) std::printf(" %11s", cell(nOrder, nLevel).c_str());
    if (bPeers) {
      std::printf(" %11s %11s", Nanos(reporter, PeerName("BM_Fftw", nOrder)).c_str(),
                  Nanos(reporter, PeerName("BM_KissFft", nOrder)).c_str());
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  DspInitCpuLevel();
  Register();
  CRatioReporter reporter;
  RunBenchmarksForMedians(argc, argv, kRepetitions, &reporter, true);
  std::printf("\nForward transform in place; CPU time of the measured thread (CLOCK_THREAD_CPUTIME_ID),\n"
              "median of the repetitions (%d unless the command line says otherwise) run in a random order.\n",
              kRepetitions);
  PrintTable("Time per transform, ns:", true, reporter,
             [&](int nOrder, int nLevel) { return Nanos(reporter, DspName(nOrder, nLevel)); });
  PrintTable("Our time over FFTW's (measured plan, in place):", false, reporter, [&](int nOrder, int nLevel) {
    return reporter.Ratio(DspName(nOrder, nLevel), PeerName("BM_Fftw", nOrder));
  });
  PrintTable("Our time over KissFFT's:", false, reporter, [&](int nOrder, int nLevel) {
    return reporter.Ratio(DspName(nOrder, nLevel), PeerName("BM_KissFft", nOrder));
  });
  benchmark::Shutdown();
  return 0;
}
