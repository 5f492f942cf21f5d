// One 512-frame block of the headphone engine (the driver's build) with every effect on, for 5.1
// input and for up-mixed stereo, 16-bit as the driver feeds it and float as the processing object
// does, beside a peer: the same convolution core (five channels through
// two-partition 1024-point filters into two ears) written directly on FFTW's real transforms.
// Prints the time per block, the real-time factor and our time over the peer's, all from the CPU
// time of the thread that ran each benchmark, so that other work on the machine counts less.
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include "bench/ratio_reporter.h"
#include "driver/headphone_params.h"
#include "driver/pool_hooks.h"
#include "effect_keys/effect_keys.h"
#include "engine/headphone_engine.h"
#include "platform/base/sim.h"

namespace {

constexpr int kFrames = orvix::kEngineBlockFrames;
constexpr double kBlockSeconds = kFrames / 48000.0;

// The driver's 16-bit stream, or the float stream the processing object is given.
template <typename T>
WAVEFORMATEX StreamFormat(uint16_t channels) {
  return std::is_same_v<T, float> ? SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, channels, 32)
                                  : SimWaveFormat(WAVE_FORMAT_PCM, channels, 16);
}

template <typename T>
void BM_Engine(benchmark::State& state) {
  const uint16_t channels = static_cast<uint16_t>(state.range(0));
  auto engine = std::make_unique<orvix::CHeadphoneEngine>();
  WAVEFORMATEX format = StreamFormat<T>(channels);
  if (!engine->Init(&format)) {
    state.SkipWithError("engine refused the format");
    return;
  }
  const std::pair<const PROPERTYKEY*, DWORD> settings[] = {
      {&PKEY_Headphone_Surround, 1},           {&PKEY_Headphone_SurroundOption, 1},
      {&PKEY_Headphone_Upmix, 0x0001},         {&PKEY_Headphone_BassEnhance, 0x0801},
      {&PKEY_Headphone_VoiceClarity, 0x0601},
  };
  for (const auto& [key, value] : settings) ApplyHeadphoneParam(*engine, *key, value);
  // Noise on every channel, so the 5.1 input is detected as multichannel and stereo is up-mixed.
  std::vector<T> source(kFrames * channels);
  uint32_t seed = 1;
  for (T& s : source) {
    seed = seed * 1664525u + 1013904223u;
    const int16_t v = static_cast<int16_t>(static_cast<int32_t>(seed) >> 19);
    s = std::is_same_v<T, float> ? static_cast<T>(v / 32768.0f) : static_cast<T>(v);
  }
  std::vector<T> block(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), block.begin());
    engine->blockAccumulator.Push(block.data(), block.data(), static_cast<uint32_t>(block.size() * sizeof(T)));
    benchmark::ClobberMemory();
  }
  state.counters["realtime_x"] = benchmark::Counter(kBlockSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Engine<int16_t>)->Arg(6)->ArgName("channels5.1");
BENCHMARK(BM_Engine<int16_t>)->Arg(2)->ArgName("channelsStereo");
BENCHMARK(BM_Engine<float>)->Arg(6)->ArgName("channels5.1");
BENCHMARK(BM_Engine<float>)->Arg(2)->ArgName("channelsStereo");

// The convolution core on FFTW: five real 1024-point forward transforms, twenty 513-bin
// multiply-accumulates (two partitions, two ears) and two inverse transforms per block.
void BM_FftwConvolutionPeer(benchmark::State& state) {
  constexpr int kN = 1024, kBins = kN / 2 + 1;
  float* time = fftwf_alloc_real(kN);
  fftwf_complex* spectrum = fftwf_alloc_complex(kBins);
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(kN, time, spectrum, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_c2r_1d(kN, spectrum, time, FFTW_MEASURE);
  if (forward == nullptr || inverse == nullptr) {
    state.SkipWithError("FFTW did not plan the 1024-point real transforms");  // the loop below then does not run
  }
  std::vector<std::vector<float>> input(5, std::vector<float>(kFrames));
  for (int c = 0; c < 5; ++c) {
    for (int i = 0; i < kFrames; ++i) input[c][i] = static_cast<float>(std::sin(0.01 * (i + 37 * c)));
  }
  std::vector<std::vector<float>> filters(20, std::vector<float>(2 * kBins, 0.001f));
  std::vector<std::vector<float>> previous(5, std::vector<float>(2 * kBins)), current(5, std::vector<float>(2 * kBins));
  std::vector<float> acc(2 * kBins), overlap(2 * kN);
  for (auto _ : state) {
    for (int c = 0; c < 5; ++c) {
      std::copy(input[c].begin(), input[c].end(), time);
      std::fill(time + kFrames, time + kN, 0.0f);
      fftwf_execute(forward);
      std::swap(previous[c], current[c]);
      std::copy(&spectrum[0][0], &spectrum[0][0] + 2 * kBins, current[c].begin());
    }
    for (int ear = 0; ear < 2; ++ear) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int c = 0; c < 5; ++c) {
        for (int part = 0; part < 2; ++part) {
          const std::vector<float>& x = part == 0 ? current[c] : previous[c];
          const std::vector<float>& h = filters[(c * 2 + ear) * 2 + part];
          for (int k = 0; k < kBins; ++k) {
            acc[2 * k] += x[2 * k] * h[2 * k] - x[2 * k + 1] * h[2 * k + 1];
            acc[2 * k + 1] += x[2 * k] * h[2 * k + 1] + x[2 * k + 1] * h[2 * k];
          }
        }
      }
      std::copy(acc.begin(), acc.end(), &spectrum[0][0]);
      fftwf_execute(inverse);
      for (int i = 0; i < kN; ++i) overlap[ear * kN + i] += time[i];
    }
    benchmark::ClobberMemory();
  }
  if (forward != nullptr) fftwf_destroy_plan(forward);
  if (inverse != nullptr) fftwf_destroy_plan(inverse);
  fftwf_free(time);
  fftwf_free(spectrum);
}
BENCHMARK(BM_FftwConvolutionPeer);

}  // namespace

int main(int argc, char** argv) {
  BindPoolToEngine();  // the engine on the driver's memory, as in the driver
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nOne 512-frame block with every effect on, thread CPU time (real time: %.0f us):\n",
              kBlockSeconds * 1e6);
  for (const char* name : {"BM_Engine<int16_t>/channels5.1:6", "BM_Engine<int16_t>/channelsStereo:2",
                           "BM_Engine<float>/channels5.1:6", "BM_Engine<float>/channelsStereo:2"}) {
    const double ns = reporter.Time(name);
    if (ns <= 0) continue;
    std::printf("  %-36s %8.1f us   %6.0f x real time   over the FFTW convolution core: %s\n", name, ns / 1e3,
                kBlockSeconds * 1e9 / ns, reporter.Ratio(name, "BM_FftwConvolutionPeer").c_str());
  }
  benchmark::Shutdown();
  return 0;
}
