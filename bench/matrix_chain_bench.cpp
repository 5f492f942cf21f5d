// The matrix up-mix decoder on a 480-frame 6-channel buffer beside the engine's up-mixer on its
// 512-frame block (stereo to five outputs, the 5.1 case), compared per frame; and the 16-bit
// module chain on 480 stereo frames with every module on beside its defaults (every module off).
// Prints the times per frame, the real-time factors and the ratios.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "bench/ratio_reporter.h"
#include "engine/upmix.h"

namespace {

// 480 frames is 10 ms at kRate; the module-chain benchmark reuses this count for its stereo
// buffer.
constexpr int kDecoderFrames = 480;
// The up-mixer's own block length; the per-frame figures in main divide by it, so the two block
// sizes can still be compared.
constexpr int kUpmixFrames = sorvik::kUpmixBlockFrames;
constexpr double kRate = 48000.0;

// A fixed test signal: a slow sine whose phase depends on the channel plus a faster one whose
// frequency grows with the channel, so the two channels differ; its magnitude stays at or below
// 0.6.
float Sample(int i, int channel) {
  return static_cast<float>(0.4 * std::sin(0.013 * i + channel) + 0.2 * std::sin(0.291 * i * (channel + 1)));
}

void BM_MatrixDecoder(benchmark::State& state) {
  constexpr int kChannels = 6;
  const sysfx::tMatrixDecoderConfig config{3, 2, 7, 7, 3, 0, 0};
  // The deleter is the library's own free function, so the decoder is released on every return
  // path.
  std::unique_ptr<sysfx::tMatrixDecoder, void (*)(sysfx::tMatrixDecoder*)> decoder(sysfx::CreateMatrixDecoder(),
                                                                                  sysfx::FreeMatrixDecoder);
  // Only channels 0 and 1 of each interleaved 6-channel frame carry signal; the other four stay
  // zero.
  std::vector<float> source(kDecoderFrames * kChannels, 0.0f), buffer(source.size());
  for (int i = 0; i < kDecoderFrames; ++i) {
    source[i * kChannels] = Sample(i, 0);
    source[i * kChannels + 1] = Sample(i, 1);
  }
  for (auto _ : state) {
    // The decoder works in place, so each iteration first restores the untouched source; the copy
    // falls inside the timed loop.
    std::copy(source.begin(), source.end(), buffer.begin());
    sysfx::RunMatrixDecoder(decoder.get(), &config, buffer.data(), kDecoderFrames, kChannels, 0, 0, 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MatrixDecoder);

void BM_EngineUpmixBlock(benchmark::State& state) {
  auto upmix = std::make_unique<sorvik::tUpmixState>();
  const sorvik::tUpmixParams params{48000, 5, 0, 1.0f, 0.0f, 0.0f};
  sorvik::UpmixSetup(upmix.get(), &params);
  std::vector<float> stereo(2 * kUpmixFrames);
  // Planar input: left fills the first kUpmixFrames samples, right the second half.
  for (int i = 0; i < kUpmixFrames; ++i) stereo[i] = Sample(i, 0), stereo[kUpmixFrames + i] = Sample(i, 1);
  std::vector<float> planes(sorvik::kUpmixOutputCount * kUpmixFrames);
  sorvik::tUpmixOutputs outputs{};
  // Each output points at its own kUpmixFrames-long plane of one contiguous buffer.
  for (int o = 0; o < sorvik::kUpmixOutputCount; ++o) outputs.apOut[o] = planes.data() + o * kUpmixFrames;
  for (auto _ : state) {
    // Each UpmixProcess call covers one kUpmixSlice starting at offset, so one iteration walks the
    // whole block.
    for (int offset = 0; offset < kUpmixFrames; offset += sorvik::kUpmixSlice) {
      sorvik::UpmixProcess(upmix.get(), stereo.data(), &outputs, offset);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EngineUpmixBlock);

void BM_ModuleChain(benchmark::State& state) {
  // Argument 1 selects the variant with every module switched on, 0 the defaults.
  const bool allOn = state.range(0) != 0;
  std::unique_ptr<sysfx::tModuleChain, void (*)(sysfx::tModuleChain*)> chain(sysfx::CreateModuleChain(),
                                                                            sysfx::FreeModuleChain);
  if (allOn) {
    // Parameter 0 is set to 127 on row 0 and to 1 on every other row; the defaults run sets
    // nothing.
    sysfx::SetModuleChainParameter(chain.get(), 0, 0, 127);
    for (int row = 1; row < sysfx::kChainRows; ++row) sysfx::SetModuleChainParameter(chain.get(), row, 0, 1);
  }
  std::vector<int16_t> in(2 * kDecoderFrames), out(in.size());
  for (int i = 0; i < kDecoderFrames; ++i) {
    // Sample stays within 0.6, so the scaled value stays within 12000 and fits in int16_t.
    in[2 * i] = static_cast<int16_t>(20000 * Sample(i, 0));
    in[2 * i + 1] = static_cast<int16_t>(20000 * Sample(i, 1));
  }
  // This call happens before timing starts, so the first block's handling is not measured.
  sysfx::ProcessModuleChain(chain.get(), in.data(), out.data(), kDecoderFrames);  // the silent first block
  for (auto _ : state) {
    sysfx::ProcessModuleChain(chain.get(), in.data(), out.data(), kDecoderFrames);
    benchmark::ClobberMemory();
  }
}
// ArgName yields the names "BM_ModuleChain/allOn:1" and "BM_ModuleChain/defaults:0" that main
// looks up.
BENCHMARK(BM_ModuleChain)->Arg(1)->ArgName("allOn");
BENCHMARK(BM_ModuleChain)->Arg(0)->ArgName("defaults");

// The real-time factor is audio duration over processing time: 480 frames at 48000 Hz last 10 ms,
// so 10000 ns prints 1000 x real time.
void Line(const char* what, double ns, int frames) {
  std::printf("  %-44s %8.2f us   %7.1f ns/frame   %6.0f x real time\n", what, ns / 1e3, ns / frames,
              frames / kRate * 1e9 / ns);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Time gives 0 for a benchmark that failed or was filtered out, which the checks below use to
  // skip its lines.
  const double decoder = reporter.Time("BM_MatrixDecoder"), upmix = reporter.Time("BM_EngineUpmixBlock");
  const double on = reporter.Time("BM_ModuleChain/allOn:1"), off = reporter.Time("BM_ModuleChain/defaults:0");
  std::printf("\n");
  if (decoder > 0 && upmix > 0) {
    Line("matrix decoder, 480 frames, 6 channels", decoder, kDecoderFrames);
    Line("engine up-mixer, 512 frames, 5 outputs", upmix, kUpmixFrames);
    // Dividing each time by its own frame count first keeps 480 frames and 512 frames comparable.
    std::printf("  decoder / up-mixer per frame: %.2f\n", (decoder / kDecoderFrames) / (upmix / kUpmixFrames));
  }
  if (on > 0 && off > 0) {
    Line("module chain, 480 frames, every module on", on, kDecoderFrames);
    Line("module chain, 480 frames, defaults", off, kDecoderFrames);
    std::printf("  all on / defaults: %.2f\n", on / off);
  }
  benchmark::Shutdown();
  return 0;
}
