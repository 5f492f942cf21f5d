// The engine's IIR case, orders 1 to 3 on 512-sample blocks, at every processor level, beside a
// peer: the plain transposed direct form II loop (the form of scipy's lfilter) in float, compiled
// here. Each benchmark runs several times; the ratios use the medians, since the machine may be
// shared.
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/sim.h"
#include "ratio_reporter.h"

namespace {

constexpr int kN = 512;

// b0..bN, a0..aN: a first-order low-pass, a band-pass biquad and the bass enhancer's third-order
// 100 Hz low-pass at 48 kHz.
const std::vector<float> kTaps[] = {
    {0.0618f, 0.0618f, 1.0f, -0.8764f},
    {0.0305f, 0.0f, -0.0305f, 1.0f, -1.9311f, 0.9390f},
    {2.76732095e-07f, 8.30196427e-07f, 8.30196427e-07f, 2.76732095e-07f, 1.0f, -2.97381997f, 2.94798207f,
     -0.974159598f},
};

std::vector<float> Noise() {
  std::vector<float> v(kN);
  uint32_t seed = 7;
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
  }
  return v;
}

void BM_Dsp(benchmark::State& state) {
  const int nOrder = static_cast<int>(state.range(0)), nLevel = static_cast<int>(state.range(1));
  if (DspSetCpuLevel(kDspSimLevelCodes[nLevel]) != DSP_STATUS_OK) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  tIirState* pState = nullptr;
  DspIirInit(&pState, kTaps[nOrder - 1].data(), nOrder, nullptr);
  const std::vector<float> x = Noise();
  std::vector<float> y(kN);
  for (auto _ : state) {
    DspIirFilter(x.data(), y.data(), kN, pState);
    benchmark::ClobberMemory();
  }
  DspIirFree(pState);
  DspSetCpuLevel(0);
}
BENCHMARK(BM_Dsp)->ArgsProduct({{1, 2, 3}, {0, 1, 2, 3, 4}})->ArgNames({"order", "level"});

// The peer: one sample at a time through the normalised transposed direct form II.
void BM_Peer(benchmark::State& state) {
  const int nOrder = static_cast<int>(state.range(0));
  const std::vector<float>& taps = kTaps[nOrder - 1];
  std::vector<float> b(nOrder + 1), a(nOrder + 1), z(nOrder + 1, 0.0f);
  for (int k = 0; k <= nOrder; ++k) {
    b[k] = taps[k] / taps[nOrder + 1];
    a[k] = taps[nOrder + 1 + k] / taps[nOrder + 1];
  }
  const std::vector<float> x = Noise();
  std::vector<float> y(kN);
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) {
      const float xi = x[i], yi = b[0] * xi + z[0];
      for (int k = 0; k < nOrder; ++k) z[k] = b[k + 1] * xi - a[k + 1] * yi + z[k + 1];
      y[i] = yi;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Peer)->DenseRange(1, 3)->ArgName("order");

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9", aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions.data(), aggregates.data()});  // the command line may override
  int nArgs = static_cast<int>(args.size());
  benchmark::Initialize(&nArgs, args.data());
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nIIR filter of %d samples, median ns per call, our time over the peer's:\n", kN);
  std::printf("  order   peer ns");
  for (int nLevel = 0; nLevel < 5; ++nLevel) std::printf("   level %d       ", nLevel);
  std::printf("\n");
  for (int nOrder = 1; nOrder <= 3; ++nOrder) {
    const double peer = reporter.Time("BM_Peer/order:" + std::to_string(nOrder));
    std::printf("  %5d  %8.0f", nOrder, peer);
    for (int nLevel = 0; nLevel < 5; ++nLevel) {
      const double ours =
          reporter.Time("BM_Dsp/order:" + std::to_string(nOrder) + "/level:" + std::to_string(nLevel));
      if (ours > 0 && peer > 0) {
        std::printf("   %6.0f (%.2f)", ours, ours / peer);
      } else {
        std::printf("   %15s", "-");
      }
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
