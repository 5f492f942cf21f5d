// Runs the bass enhancer's and voice clarity's filters and stages on float samples from stdin,
// so a Python test can hold them against scipy.
//   bass_voice_probe taps                      the tables, as JSON
//   bass_voice_probe run ORDER TAPS...         one IIR run, mono in and out
//   bass_voice_probe bass CUTOFF LEVEL HIGHPASS  the enhancer, stereo interleaved in and out
//   bass_voice_probe voice LEVEL               voice clarity, L R C interleaved in, C out
// Input is padded with zeros to whole blocks of 512 frames; output has the padded length.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bass_enhancer.h"
#include "engine/voice_clarity.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

// Reads stdin as native-endian floats, 4096 at a time, so a trailing partial float is dropped. The
// samples are then padded with zeros to whole blocks of N frames times the channel count.
std::vector<float> ReadFrames(int channels) {
  std::vector<float> samples;
  float chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, sizeof(float), 4096, stdin)) > 0) samples.insert(samples.end(), chunk, chunk + got);
  const size_t block = static_cast<size_t>(N) * channels;
  // Rounds up to a multiple of the block size. For stereo, 1000 samples with a 1024-sample block
  // become 1024. Empty input stays empty, so every run loop does nothing and writes nothing.
  samples.resize((samples.size() + block - 1) / block * block, 0.0f);
  return samples;
}

// Raw floats with no header: the reader works out the length from its own padded input.
void Write(const std::vector<float>& samples) {
  std::fwrite(samples.data(), sizeof(float), samples.size(), stdout);
}

void PrintList(const float* p, int n) {
  std::printf("[");
  // %.9g prints enough digits for each float to read back as the same value.
  for (int i = 0; i < n; ++i) std::printf("%s%.9g", i ? ", " : "", p[i]);
  std::printf("]");
}

void PrintTaps() {
  std::printf("{\"bass\": [");
  for (int r = 0; r < kBassCutoffRows; ++r) {
    const tBassCutoffRow& row = BASS_CUTOFF_TABLE[r];
    std::printf("%s{\"cutoff\": %d, \"n1\": %d, \"n2\": %d, \"a\": ", r ? ", " : "", row.iCutoffHz, row.iN1, row.iN2);
    PrintList(row.afA, 8);
    std::printf(", \"b\": ");
    PrintList(row.afB, 4);
    std::printf(", \"c\": ");
    PrintList(row.afC, 8);
    std::printf("}");
  }
  std::printf("], \"harmonic\": ");
  PrintList(BASS_HARMONIC_LOWPASS_TAPS, 8);
  std::printf(", \"voice_lowpass\": ");
  PrintList(VOICE_LOWPASS_TAPS, 6);
  std::printf(", \"voice_highpass\": ");
  PrintList(VOICE_HIGHPASS_TAPS, 6);
  std::printf("}\n");
}

// Exit code 2 for a bad order or tap count, as for usage errors, and 1 when the run cannot be set
// up. Order 2, for example, needs 6 taps and a zeroed delay line of 4. The delay line persists
// across blocks, so the whole stream is filtered as one signal.
int RunFilter(int order, const std::vector<float>& taps) {
  if (order < 1 || static_cast<int>(taps.size()) != 2 * (order + 1)) return 2;
  std::vector<float> x = ReadFrames(1), y(x.size()), delay(2 * order, 0.0f);
  tIirRun run{};
  run.pTaps = taps.data();
  run.pDelay = delay.data();
  run.iOrder = order;
  run.iLength = N;
  if (!IirRunInit(&run)) return 1;
  for (size_t i = 0; i < x.size(); i += N) {
    run.pSrc = x.data() + i;
    run.pDst = y.data() + i;
    IirRunProcess(&run);
  }
  IirRunRelease(&run);
  Write(y);
  return 0;
}

int RunBass(int cutoff, float level, int highPass) {
  std::vector<float> io = ReadFrames(2);
  float left[N], right[N];
  auto s = std::make_unique<tBassEnhancerState>();
  s->pOutLeft = left;
  s->pOutRight = right;
  s->iCutoffHz = cutoff;
  s->bHighPass = highPass;
  s->fLevel = level;
  if (!BassEnhancerInit(s.get())) return 1;
  // The stage writes back into left and right, which are also its input. Each block is
  // deinterleaved into them, processed, then interleaved back over the same frames.
  for (size_t f = 0; f < io.size() / 2; f += N) {
    for (int i = 0; i < N; ++i) left[i] = io[2 * (f + i)], right[i] = io[2 * (f + i) + 1];
    BassEnhancerProcess(s.get());
    for (int i = 0; i < N; ++i) io[2 * (f + i)] = left[i], io[2 * (f + i) + 1] = right[i];
  }
  BassEnhancerRelease(s.get());
  Write(io);
  return 0;
}

int RunVoice(float level) {
  std::vector<float> in = ReadFrames(3), out(in.size() / 3);
  float ch[3][N];
  auto s = std::make_unique<tVoiceClarityState>();
  s->pLeft = ch[0];
  s->pRight = ch[1];
  s->pCentre = ch[2];
  s->fLevel = level;
  if (!VoiceClarityInit(s.get())) return 1;
  for (size_t f = 0; f < out.size(); f += N) {
    for (int i = 0; i < N; ++i) {
      for (int c = 0; c < 3; ++c) ch[c][i] = in[3 * (f + i) + c];
    }
    VoiceClarityProcess(s.get());
    // Only the processed centre channel is copied out; left and right are not written.
    std::memcpy(out.data() + f, ch[2], sizeof ch[2]);
  }
  VoiceClarityRelease(s.get());
  Write(out);
  return 0;
}

}  // namespace

// Every command needs its exact argument count, except run, which takes any number of taps. atoi
// and strtof give 0 for text they cannot parse, so bad numbers reach the stages as zeros.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "taps" && argc == 2) {
    PrintTaps();
    return 0;
  }
  if (command == "run" && argc >= 3) {
    std::vector<float> taps;
    for (int i = 3; i < argc; ++i) taps.push_back(std::strtof(argv[i], nullptr));
    return RunFilter(std::atoi(argv[2]), taps);
  }
  if (command == "bass" && argc == 5) return RunBass(std::atoi(argv[2]), std::strtof(argv[3], nullptr), std::atoi(argv[4]));
  if (command == "voice" && argc == 3) return RunVoice(std::strtof(argv[2], nullptr));
  std::fprintf(stderr, "usage: %s taps | run ORDER TAPS... | bass CUTOFF LEVEL HIGHPASS | voice LEVEL\n", argv[0]);
  return 2;
}
