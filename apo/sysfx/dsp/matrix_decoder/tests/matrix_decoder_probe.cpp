// Runs the matrix decoder on interleaved float samples from stdin, so a Python test can hold it
// against scipy and a numpy model of its own.
//   matrix_decoder_probe tables
//       the per-rate constants, as JSON
//   matrix_decoder_probe run CHANNELS SIDE_PAIR ALTERNATE FRAMES CONFIG...
//       decodes the stream in buffers of FRAMES frames (the last one shorter), each buffer with the
//       next CONFIG in turn (MODE,RATE,LAYOUT,PARAM_A,PARAM_B,FLAG_A,FLAG_B); writes the buffers back
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"

using namespace sysfx;

namespace {

void PrintList(const double* p, int n) {
  std::printf("[");
  for (int i = 0; i < n; ++i) std::printf("%s%.17g", i ? ", " : "", p[i]);
  std::printf("]");
}

void PrintTables() {
  std::printf("[");
  for (int i = 0; i < kMatrixRates; ++i) {
    const tMatrixRate& r = MATRIX_RATES[i];
    std::printf("%s{\"rate\": %d, \"delay\": %d, \"hold\": %d, \"balance_step\": %.17g, \"envelope\": %.17g, "
                "\"steer_keep\": %.17g, \"band1\": ",
                i ? ", " : "", r.iRate, r.iDelay, r.iBalanceHold, r.dBalanceStep, r.dEnvelopeNew, r.dSteerKeep);
    PrintList(r.adBand1, 5);
    std::printf(", \"band2\": ");
    PrintList(r.adBand2, 5);
    std::printf(", \"rear\": ");
    PrintList(r.adRearLowPass, 5);
    std::printf(", \"first\": ");
    PrintList(r.adFirstOrder, 3);
    std::printf("}");
  }
  std::printf("]\n");
}

int Run(int argc, char** args) {
  int v[4];
  for (int i = 0; i < 4; ++i) v[i] = std::atoi(args[i]);
  std::vector<tMatrixDecoderConfig> configs;
  for (int i = 4; i < argc; ++i) {
    tMatrixDecoderConfig c;
    if (std::sscanf(args[i], "%d,%d,%d,%d,%d,%d,%d", &c.iMode, &c.iRateIndex, &c.iLayout, &c.iParamA, &c.iParamB,
                    &c.bFlagA, &c.bFlagB) != 7) {
      return 2;
    }
    configs.push_back(c);
  }
  const uint32_t channels = static_cast<uint32_t>(v[0]);
  const uint32_t step = static_cast<uint32_t>(v[3]);
  if (channels == 0 || step == 0 || configs.empty()) return 2;
  std::vector<float> samples;
  float chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, sizeof(float), 4096, stdin)) > 0) samples.insert(samples.end(), chunk, chunk + got);
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  tMatrixDecoder* decoder = CreateMatrixDecoder();
  if (decoder == nullptr) return 1;
  for (uint32_t start = 0, buffer = 0; start < frames; start += step, ++buffer) {
    const uint32_t n = frames - start < step ? frames - start : step;
    const tMatrixDecoderConfig& config = configs[buffer % configs.size()];
    if (!RunMatrixDecoder(decoder, &config, samples.data() + static_cast<size_t>(start) * channels, n, channels, 0,
                          v[1], static_cast<uint32_t>(v[2]))) {
      std::fprintf(stderr, "refused\n");
      FreeMatrixDecoder(decoder);
      return 3;
    }
  }
  FreeMatrixDecoder(decoder);
  std::fwrite(samples.data(), sizeof(float), samples.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "tables") {
    PrintTables();
    return 0;
  }
  if (command == "run" && argc >= 7) return Run(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: matrix_decoder_probe tables | run CHANNELS SIDE_PAIR ALTERNATE FRAMES "
                       "MODE,RATE,LAYOUT,PARAM_A,PARAM_B,FLAG_A,FLAG_B...\n");
  return 2;
}
