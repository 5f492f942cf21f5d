// Runs the matrix decoder on interleaved float samples from stdin, so a Python test can hold it
// against scipy and a numpy model of its own.
//   matrix_decoder_probe tables
//       the per-rate constants, as JSON
//   matrix_decoder_probe run CHANNELS SIDE_PAIR ALTERNATE FRAMES CONFIG...
//       decodes the stream in buffers of FRAMES frames (the last one shorter), each buffer with the
//       next CONFIG in turn (MODE,RATE,LAYOUT,PARAM_A,PARAM_B,FLAG_A,FLAG_B); writes the buffers back
#include <algorithm>
#include <cstdio>
#include <vector>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/tests/signal_probe.h"

using namespace sysfx;

namespace {

void PrintTables() {
  std::printf("[");
  for (int i = 0; i < kMatrixRates; ++i) {
    const tMatrixRate& r = MATRIX_RATES[i];
    std::printf("%s{\"rate\": %d, \"delay\": %d, \"hold\": %d, \"balance_step\": %.17g, \"envelope\": %.17g, "
                "\"steer_keep\": %.17g, \"band1\": ",
                i ? ", " : "", r.iRate, r.iDelay, r.iBalanceHold, r.dBalanceStep, r.dEnvelopeNew, r.dSteerKeep);
    probe::PrintList(r.adBand1, 5);
    std::printf(", \"band2\": ");
    probe::PrintList(r.adBand2, 5);
    std::printf(", \"rear\": ");
    probe::PrintList(r.adRearLowPass, 5);
    std::printf(", \"first\": ");
    probe::PrintList(r.adFirstOrder, 3);
    std::printf("}");
  }
  std::printf("]\n");
}

// CHANNELS SIDE_PAIR ALTERNATE FRAMES CONFIG...
int Run(int argc, char** args) {
  int channels, sidePair, alternate, step;
  if (!probe::ParseInt(args[0], 1, 8, &channels) || !probe::ParseInt(args[1], 0, 1, &sidePair) ||
      !probe::ParseInt(args[2], 0, 1, &alternate) || !probe::ParseInt(args[3], 1, kMatrixDecoderMaxFrames, &step)) {
    return 2;
  }
  std::vector<tMatrixDecoderConfig> configs;
  for (int i = 4; i < argc; ++i) {
    tMatrixDecoderConfig c;
    char end;
    if (std::sscanf(args[i], "%d,%d,%d,%d,%d,%d,%d%c", &c.iMode, &c.iRateIndex, &c.iLayout, &c.iParamA, &c.iParamB,
                    &c.bFlagA, &c.bFlagB, &end) != 7) {
      return 2;
    }
    configs.push_back(c);
  }
  std::vector<float> samples = probe::ReadFloats();
  const uint32_t frames = static_cast<uint32_t>(samples.size() / static_cast<uint32_t>(channels));
  tMatrixDecoder* decoder = CreateMatrixDecoder();
  if (decoder == nullptr) return 1;
  for (uint32_t start = 0, buffer = 0; start < frames; start += step, ++buffer) {
    const uint32_t n = std::min(frames - start, static_cast<uint32_t>(step));
    const tMatrixDecoderConfig& config = configs[buffer % configs.size()];
    if (!RunMatrixDecoder(decoder, &config, samples.data() + static_cast<size_t>(start) * channels, n,
                          static_cast<uint32_t>(channels), 0, sidePair, static_cast<uint32_t>(alternate))) {
      std::fprintf(stderr, "refused\n");
      FreeMatrixDecoder(decoder);
      return 3;
    }
  }
  FreeMatrixDecoder(decoder);
  return probe::WriteFloats(samples);
}

}  // namespace

int main(int argc, char** argv) {
  return probe::Main(argc, argv,
                     "matrix_decoder_probe tables | run CHANNELS SIDE_PAIR ALTERNATE FRAMES "
                     "MODE,RATE,LAYOUT,PARAM_A,PARAM_B,FLAG_A,FLAG_B...",
                     PrintTables, {"run", 5, Run});
}
