// Runs the reverb's sections and the equaliser's design on given values and prints the results,
// for the Python tests that hold them against scipy and against the integer design.
//   engine_dump eq-taps RATE G0 .. G9           the 128 designed taps
//   engine_dump comb COEF LENGTH                samples on stdin, the comb's output on stdout
//   engine_dump allpass GAIN LENGTH             samples on stdin, the section's output on stdout
//   engine_dump reverb RATE CHANNELS WET DRY DAMP ROOM GAIN
//                                               interleaved frames on stdin, processed in 10 ms blocks
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphic_eq.h"
#include "engine/room_reverb.h"

using namespace orvix;

namespace {

std::vector<float> ReadSamples() {
  std::vector<float> samples;
  float x;
  while (std::scanf("%f", &x) == 1) samples.push_back(x);
  return samples;
}

void Print(const float* p, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("%.9g\n", p[i]);
}

// Runs of uneven lengths, so state carried between calls and the wrap at the line's end are used.
const int kRuns[] = {1, 96, 7, 384, 200, 33};

int DumpTaps(int argc, char** argv) {
  if (argc != 13) return 2;
  tEqParams params{};
  for (int i = 0; i < 10; ++i) params.iGainDB[i] = std::atoi(argv[3 + i]);
  tGraphicEqState* state = GraphicEqCreate();
  NTSTATUS status = GraphicEqInit(state, &params, 2, static_cast<unsigned>(std::atoi(argv[2])));
  if (NT_SUCCESS(status)) {
    for (int n = 0; n < kEqDesignTaps; ++n) std::printf("%d\n", state->pTaps[n]);
  }
  GraphicEqRelease(state);
  return NT_SUCCESS(status) ? 0 : 1;
}

int DumpSection(bool comb, float coef, int length) {
  auto state = std::make_unique<tReverbState>();
  tReverbLine& line = state->aComb[0];
  line.fCoef = coef;
  line.iLength = length;
  std::vector<float> in = ReadSamples();
  std::vector<float> out;
  float work[2 * kReverbSubBlockFrames];
  for (size_t start = 0, r = 0; start < in.size(); ++r) {
    int count = kRuns[r % (sizeof kRuns / sizeof kRuns[0])];
    if (static_cast<size_t>(count) > in.size() - start) count = static_cast<int>(in.size() - start);
    std::memcpy(work, in.data() + start, count * sizeof(float));
    if (comb) {
      std::memset(work + count, 0, count * sizeof(float));
      ReverbCombFilter(state.get(), &line, work, count);
      out.insert(out.end(), work + count, work + 2 * count);
    } else {
      ReverbAllPass(state.get(), &line, work, count);
      out.insert(out.end(), work, work + count);
    }
    start += count;
  }
  Print(out.data(), out.size());
  return 0;
}

int DumpReverb(char** argv) {
  auto state = std::make_unique<tReverbState>();
  state->fSampleRate = static_cast<float>(std::atof(argv[2]));
  const int channels = std::atoi(argv[3]);
  state->fWet = static_cast<float>(std::atof(argv[4]));
  state->fDry = static_cast<float>(std::atof(argv[5]));
  state->fDamp = static_cast<float>(std::atof(argv[6]));
  state->fRoomSize = static_cast<float>(std::atof(argv[7]));
  state->fGain = static_cast<float>(std::atof(argv[8]));
  state->iAllPassBase = kReverbAllPassBase;
  state->bEnable = 1;
  state->bChanged = 1;
  std::vector<float> buffer = ReadSamples();
  const int block = static_cast<int>(state->fSampleRate) / 100;
  const size_t frames = buffer.size() / channels;
  for (size_t start = 0; start < frames; start += block) {
    int n = static_cast<int>(frames - start < static_cast<size_t>(block) ? frames - start : block);
    ReverbConfigure(state.get());
    if (ReverbProcess(state.get(), buffer.data() + start * channels, n, channels) == 0) return 1;
  }
  Print(buffer.data(), frames * channels);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "eq-taps") return DumpTaps(argc, argv);
  if ((command == "comb" || command == "allpass") && argc == 4) {
    return DumpSection(command == "comb", static_cast<float>(std::atof(argv[2])), std::atoi(argv[3]));
  }
  if (command == "reverb" && argc == 9) return DumpReverb(argv);
  std::fprintf(stderr, "usage: engine_dump eq-taps|comb|allpass|reverb ...\n");
  return 2;
}
