// The engine's IIR case, orders 1 to 3 on 512-sample blocks, at every processor level, beside a
// peer: the plain transposed direct form II loop (the form of scipy's lfilter) in float, compiled
// here; and the two biquad cascade forms (three sections) beside the plain cascade loop of
// scipy's sosfilt. Each benchmark runs several times; the ratios use the medians, since the
// machine may be shared.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "dsp/dsp.h"
#include "dsp/sim.h"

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

// DspIirFilter on the noise block at the benchmark's level, through the state pfnInit creates.
template <class Init>
void RunFilterAtLevel(benchmark::State& state, int nLevel, Init pfnInit) {
  if (DspSetCpuLevel(kDspSimLevelCodes[nLevel]) != DSP_STATUS_OK) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  tIirState* pState = nullptr;
  pfnInit(&pState);
  const std::vector<float> x = Noise();
  std::vector<float> y(kN);
  for (auto _ : state) {
    DspIirFilter(x.data(), y.data(), kN, pState);
    benchmark::ClobberMemory();
  }
  DspIirFree(pState);
  DspSetCpuLevel(0);
}

// A peer: the noise block one sample at a time through step.
template <class Step>
void RunPeer(benchmark::State& state, Step step) {
  const std::vector<float> x = Noise();
  std::vector<float> y(kN);
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) y[i] = step(x[i]);
    benchmark::ClobberMemory();
  }
}

void BM_Dsp(benchmark::State& state) {
  const int nOrder = static_cast<int>(state.range(0));
  RunFilterAtLevel(state, static_cast<int>(state.range(1)),
                   [&](tIirState** ppState) { DspIirInit(ppState, kTaps[nOrder - 1].data(), nOrder, nullptr); });
}
BENCHMARK(BM_Dsp)->ArgsProduct({{1, 2, 3}, {0, 1, 2, 3, 4}})->ArgNames({"order", "level"});

// The peer: the normalised transposed direct form II.
void BM_Peer(benchmark::State& state) {
  const int nOrder = static_cast<int>(state.range(0));
  const std::vector<float>& taps = kTaps[nOrder - 1];
  std::vector<float> b(nOrder + 1), a(nOrder + 1), z(nOrder + 1, 0.0f);
  for (int k = 0; k <= nOrder; ++k) {
    b[k] = taps[k] / taps[nOrder + 1];
    a[k] = taps[nOrder + 1 + k] / taps[nOrder + 1];
  }
  RunPeer(state, [&](float xi) {
    const float yi = b[0] * xi + z[0];
    for (int k = 0; k < nOrder; ++k) z[k] = b[k + 1] * xi - a[k + 1] * yi + z[k + 1];
    return yi;
  });
}
BENCHMARK(BM_Peer)->DenseRange(1, 3)->ArgName("order");

// Three sections, six taps each (b0, b1, b2, a0, a1, a2): a low-pass, a peak and a high-pass.
const std::vector<float> kSections = {0.0675f, 0.1349f, 0.0675f, 1.0f, -1.1430f, 0.4128f,
                                      1.0520f, -1.8730f, 0.8520f, 1.0f, -1.8730f, 0.9040f,
                                      0.8007f, -1.6014f, 0.8007f, 1.0f, -1.5610f, 0.6418f};
constexpr int kSectionCount = 3;
constexpr int32_t kForms[] = {IIR_CONTEXT_BIQUAD_TDF2, IIR_CONTEXT_BIQUAD_DF1};

void BM_Biquad(benchmark::State& state) {
  const int32_t iForm = kForms[state.range(0)];
  RunFilterAtLevel(state, static_cast<int>(state.range(1)), [&](tIirState** ppState) {
    DspSimIirInitBiquad(ppState, iForm, kSections.data(), kSectionCount, nullptr);
  });
}
BENCHMARK(BM_Biquad)->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})->ArgNames({"form", "level"});

// The peer: each sample through the normalised sections in turn.
void BM_BiquadPeer(benchmark::State& state) {
  std::vector<float> t(5 * kSectionCount), z(2 * kSectionCount, 0.0f);
  for (int s = 0; s < kSectionCount; ++s) {
    const float* raw = kSections.data() + 6 * s;
    const float taps[5] = {raw[0], raw[1], raw[2], raw[4], raw[5]};
    for (int k = 0; k < 5; ++k) t[5 * s + k] = taps[k] / raw[3];
  }
  RunPeer(state, [&](float v) {
    for (int s = 0; s < kSectionCount; ++s) {
      const float* c = t.data() + 5 * s;
      float* d = z.data() + 2 * s;
      const float out = c[0] * v + d[0];
      d[0] = c[1] * v - c[3] * out + d[1];
      d[1] = c[2] * v - c[4] * out;
      v = out;
    }
    return v;
  });
}
BENCHMARK(BM_BiquadPeer);

// One row of a ratio table: its label, our benchmark (without its level) and the peer's.
struct tRow {
  std::string label, ours, peer;
};

// Our median at each level beside the peer's, with the ratio.
void PrintTable(const CRatioReporter& reporter, const char* szCase, const std::vector<tRow>& rows) {
  std::printf("  %-5s   peer ns", szCase);
  for (int nLevel = 0; nLevel < 5; ++nLevel) std::printf("   level %d       ", nLevel);
  std::printf("\n");
  for (const tRow& row : rows) {
    const double peer = reporter.Time(row.peer);
    std::printf("  %5s  %8.0f", row.label.c_str(), peer);
    for (int nLevel = 0; nLevel < 5; ++nLevel) {
      const double ours = reporter.Time(row.ours + "/level:" + std::to_string(nLevel));
      if (ours > 0 && peer > 0) {
        std::printf("   %6.0f (%.2f)", ours, ours / peer);
      } else {
        std::printf("   %15s", "-");
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  CRatioReporter reporter;
  RunBenchmarksForMedians(argc, argv, 9, &reporter);
  std::printf("\nIIR filter of %d samples, median ns per call, our time over the peer's:\n", kN);
  std::vector<tRow> orders;
  for (const char* szOrder : {"1", "2", "3"}) {
    orders.push_back({szOrder, std::string("BM_Dsp/order:") + szOrder, std::string("BM_Peer/order:") + szOrder});
  }
  PrintTable(reporter, "order", orders);
  std::printf("\n%d biquad sections on %d samples, median ns per call, our time over the plain cascade's:\n",
              kSectionCount, kN);
  PrintTable(reporter, "form",
             {{"II02", "BM_Biquad/form:0", "BM_BiquadPeer"}, {"II29", "BM_Biquad/form:1", "BM_BiquadPeer"}});
  benchmark::Shutdown();
  return 0;
}
