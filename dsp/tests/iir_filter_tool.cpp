// Filters a raw float32 file for the scipy reference test:
//   iir_filter_tool [--biquad II02|II29] LEVEL TAPS.f32 IN.f32 OUT.f32 PIECE...
// TAPS holds b0..bN, a0..aN, or with --biquad six taps per section (b0, b1, b2, a0, a1, a2) for
// a cascade of that form; the input is filtered in calls of the PIECE lengths (cycled); a
// negative piece filters in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/sim.h"
#include "dsp/tests/raw_file.h"

int main(int argc, char** argv) {
  int32_t iForm = IIR_CONTEXT_ARBITRARY;
  if (argc > 2 && std::strcmp(argv[1], "--biquad") == 0) {
    iForm = std::strcmp(argv[2], "II29") == 0 ? IIR_CONTEXT_BIQUAD_DF1 : IIR_CONTEXT_BIQUAD_TDF2;
    argc -= 2;
    argv += 2;
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s [--biquad II02|II29] LEVEL TAPS IN OUT PIECE...\n", argv[0]);
    return 2;
  }
  const int nLevel = std::atoi(argv[1]);
  if (nLevel < 0 || nLevel > 4 || DspSetCpuLevel(kDspSimLevelCodes[nLevel]) != DSP_STATUS_OK) return 77;  // level not here
  const std::vector<float> taps = ReadRaw<float>(argv[2]);
  std::vector<float> x = ReadRaw<float>(argv[3]);
  tIirState* pState = nullptr;
  const DSP_STATUS status =
      iForm == IIR_CONTEXT_ARBITRARY
          ? DspIirInit(&pState, taps.data(), static_cast<int>(taps.size()) / 2 - 1, nullptr)
          : DspSimIirInitBiquad(&pState, iForm, taps.data(), static_cast<int>(taps.size()) / 6, nullptr);
  if (status != DSP_STATUS_OK) return 3;
  std::vector<float> y(x.size());
  size_t at = 0;
  for (int i = 0; at < x.size(); ++i) {
    const int nPiece = std::atoi(argv[5 + i % (argc - 5)]);
    const bool bInPlace = nPiece < 0;
    int n = bInPlace ? -nPiece : nPiece;
    if (n > static_cast<int>(x.size() - at)) n = static_cast<int>(x.size() - at);
    float* pDst = bInPlace ? x.data() + at : y.data() + at;
    if (DspIirFilter(x.data() + at, pDst, n, pState) != DSP_STATUS_OK) return 4;
    if (bInPlace) std::copy(pDst, pDst + n, y.data() + at);
    at += n;
  }
  DspIirFree(pState);
  return WriteRaw(argv[4], y.data(), y.size()) ? 0 : 5;
}
