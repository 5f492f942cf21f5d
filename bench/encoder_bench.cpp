// The digital output's encoders per frame beside libavcodec's encoders of the same formats at
// the same bit rates, on the same 5.1 programme (tones and noise); the ratios from CPU time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "apo/sysfx/dsp/ac3/ac3_encoder.h"
#include "apo/sysfx/dsp/ca/ca_encoder.h"
#include "bench/libavcodec_peer.h"
#include "bench/ratio_reporter.h"

using namespace sysfx;

namespace {

constexpr int kAc3Frame = 1536;
constexpr int kCaFrame = 512;
constexpr int kProgramme = 48000;  // one second, played round

// Planar 5.1 in the order L, R, C, LFE, Ls, Rs.
std::vector<std::vector<float>> Programme() {
  std::vector<std::vector<float>> planes(6, std::vector<float>(kProgramme));
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (int c = 0; c < 6; ++c) {
    for (int i = 0; i < kProgramme; ++i) {
      planes[c][i] = 0.2f * static_cast<float>(std::sin(0.03 * (c + 1) * i)) + noise(rng);
    }
  }
  return planes;
}

void BM_OursAc3(benchmark::State& state) {
  auto planes = Programme();
  auto encoder = std::make_unique<tAc3Encoder>();
  std::vector<double> block(256 * 6);
  std::vector<uint16_t> frame(kAc3FrameWords);
  const int wavOfSlot[6] = {0, 2, 1, 4, 5, 3};
  const double* inputs[6];
  uint16_t strides[6], extra[6] = {};
  for (int s = 0; s < 6; ++s) inputs[s] = block.data() + s, strides[s] = 6;
  tAc3EncoderParams params = {inputs, strides, extra, kAc3Config51, frame.data(), 0, kAc3BitStreamWord};
  tAc3EncoderCommand command = {kAc3CommandEncodeBlock, 0, &params};
  tAc3EncoderResult result;
  int position = 0;
  for (auto _ : state) {
    params.iWordOffset = 0;
    for (int b = 0; b < 6; ++b) {
      // The object converts its float frames to doubles for each block; that counts here too.
      for (int i = 0; i < 256; ++i) {
        for (int s = 0; s < 6; ++s) block[i * 6 + s] = planes[wavOfSlot[s]][(position + i) % kProgramme];
      }
      position += 256;
      RunAc3EncoderCommand(encoder.get(), &result, &command);
      params.iWordOffset = result.pOutput->iFrameWords;
    }
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_OursAc3);

void BM_OursCa(benchmark::State& state) {
  auto planes = Programme();
  auto encoder = std::make_unique<tCaEncoder>();
  std::vector<float> frameInput(6 * kCaFrame);
  std::vector<uint16_t> frame(kCaBufferWords);
  const int wavOfPlane[6] = {2, 0, 1, 4, 5, 3};
  const float* pointers[6];
  for (int p = 0; p < 6; ++p) pointers[p] = &frameInput[p * kCaFrame];
  int position = 0;
  for (auto _ : state) {
    for (int p = 0; p < 6; ++p) {
      for (int i = 0; i < kCaFrame; ++i) frameInput[p * kCaFrame + i] = planes[wavOfPlane[p]][(position + i) % kProgramme];
    }
    position += kCaFrame;
    PrepareCaFrameBuffer(frame.data());
    AnalyzeCaSubbands(kCaFullChannels, pointers, encoder.get());
    EncodeCaFrame(pointers, encoder.get(), frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_OursCa);

// libavcodec's encoders fed frames of their own size from the same programme.
void RunPeer(benchmark::State& state, const char* name, int64_t bitRate, AVSampleFormat format) {
  const auto planes = Programme();
  RunLibavcodecEncoder(state, name, bitRate, format, [&](int c, int i) { return planes[c][i % kProgramme]; });
}

void BM_LibavcodecAc3(benchmark::State& state) { RunPeer(state, "ac3", 640000, AV_SAMPLE_FMT_FLTP); }
BENCHMARK(BM_LibavcodecAc3);
void BM_LibavcodecDca(benchmark::State& state) { RunPeer(state, "dca", 1536000, AV_SAMPLE_FMT_S32); }
BENCHMARK(BM_LibavcodecDca);

}  // namespace

int main(int argc, char** argv) {
  // CPU time of the encoding thread (the benchmarks use neither real time nor process CPU time): the
  // encoder's own cost, less disturbed by the other work on a shared machine than wall-clock time;
  // medians of rounds run in a random order.
  CRatioReporter reporter;
  RunBenchmarksForMedians(argc, argv, 5, &reporter, true);
  std::printf("\nCPU time of the encoding thread per frame (AC-3 1536 samples, 32 ms; core 512 samples, 10.7 ms),\n"
              "ratio below 1: ours faster:\n");
  const struct {
    const char* ours;
    const char* peer;
  } pairs[] = {{"BM_OursAc3", "BM_LibavcodecAc3"}, {"BM_OursCa", "BM_LibavcodecDca"}};
  for (const auto& p : pairs) {
    std::printf("  %-12s %s   %-18s %s   ratio %s\n", p.ours, reporter.Micros(p.ours).c_str(), p.peer,
                reporter.Micros(p.peer).c_str(), reporter.Ratio(p.ours, p.peer).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
