// Prints designs of the system-effects blocks for the scipy reference tests:
//   peaking RATE CENTRE BANDWIDTH GAIN_DB  -> c d half_gain designed
//   hp2 RATE CUTOFF                         -> b0 b1 a1 a2 designed
//   hp1 RATE CUTOFF                         -> c designed
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apo/sysfx/dsp/filter_sections.h"

using namespace sysfx;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sysfx_dsp_probe peaking|hp2|hp1 RATE ARGS...\n");
    return 2;
  }
  WAVEFORMATEX f{};
  f.nSamplesPerSec = static_cast<DWORD>(std::atol(argv[2]));
  if (std::strcmp(argv[1], "peaking") == 0 && argc == 6) {
    tPeakingSection s{};
    s.wfx = f;
    s.iCentreHz = std::atoi(argv[3]);
    s.iBandWidthHz = std::atoi(argv[4]);
    s.iGainDB = std::atoi(argv[5]);
    s.bRedesign = 1;
    DesignPeakingSection(&s);
    std::printf("%.9g %.9g %.9g %d\n", s.c, s.d, s.fHalfGain, s.bDesigned);
  } else if (std::strcmp(argv[1], "hp2") == 0) {
    tHighPass2Section s{};
    s.wfx = f;
    s.iCutoffHz = std::atoi(argv[3]);
    s.bRedesign = 1;
    DesignHighPassSection(&s);
    std::printf("%.9g %.9g %.9g %.9g %d\n", s.b0, s.b1, s.a1, s.a2, s.bDesigned);
  } else if (std::strcmp(argv[1], "hp1") == 0) {
    tFirstOrderSection s{};
    s.wfx = f;
    s.iCutoffHz = std::atoi(argv[3]);
    s.bRedesign = 1;
    DesignFirstOrderSection(&s);
    std::printf("%.9g %d\n", s.c, s.bDesigned);
  } else {
    return 2;
  }
  return 0;
}
