// Runs the pitch shifter's transform or the whole shifter on raw data from stdin, for the checks
// against numpy.
//   pitch_shifter_probe forward   2048 int16 in, 1025 complex int16 (re, im) out
//   pitch_shifter_probe inverse   1025 complex int16 in, 2048 int16 out
//   pitch_shifter_probe shift SEMITONES CHANNELS   interleaved float32 in and out, in uneven pieces
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apo/sysfx/dsp/pitch_shifter/pitch_shifter.h"

using namespace sysfx;

namespace {

template <typename T>
std::vector<T> ReadAll() {
  std::vector<T> data;
  T value;
  while (std::fread(&value, sizeof value, 1, stdin) == 1) data.push_back(value);
  return data;
}

template <typename T>
void WriteAll(const T* data, size_t count) {
  std::fwrite(data, sizeof(T), count, stdout);
}

int Shift(int semitones, int channels) {
  tPitchShifter shifter;
  InitPitchShifter(&shifter, channels, 0, semitones);
  if (!AllocatePitchShifter(&shifter)) return 1;
  std::vector<float> samples = ReadAll<float>();
  const int frames = static_cast<int>(samples.size()) / channels;
  float* cursor = samples.data();
  static const int kPieces[] = {480, 7, 441, 1, 1000, 100};
  for (int done = 0, i = 0; done < frames; ++i) {
    int piece = std::min(kPieces[i % 6], frames - done);
    while (piece > 0) {
      const int taken = ExchangePitchShifterSamples(&shifter, &cursor, piece);
      if (shifter.iFill == 0) ProcessPitchShifterFrame(&shifter);
      piece -= taken;
      done += taken;
    }
  }
  WriteAll(samples.data(), samples.size());
  FreePitchShifter(&shifter);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  static tPitchFft fft;
  InitPitchFft(&fft);
  if (std::strcmp(argv[1], "forward") == 0) {
    std::vector<int16_t> in = ReadAll<int16_t>();
    if (in.size() != kPitchRealPoints) return 1;
    tQ15Complex out[kPitchBins];
    PitchFftForwardReal(&fft, in.data(), out);
    WriteAll(out, kPitchBins);
    return 0;
  }
  if (std::strcmp(argv[1], "inverse") == 0) {
    std::vector<tQ15Complex> in = ReadAll<tQ15Complex>();
    if (in.size() != kPitchBins) return 1;
    int16_t out[kPitchRealPoints];
    PitchFftInverseReal(&fft, in.data(), out);
    WriteAll(out, kPitchRealPoints);
    return 0;
  }
  if (std::strcmp(argv[1], "shift") == 0 && argc == 4) return Shift(std::atoi(argv[2]), std::atoi(argv[3]));
  return 2;
}
