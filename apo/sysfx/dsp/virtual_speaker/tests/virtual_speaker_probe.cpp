// Prints what the parser reads from a preset blob, for the check that re-encoding it gives the same
// bytes: the header fields, then every partition present as its coded integers, one per line.
//   virtual_speaker_probe BLOB
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker_preset.h"

using namespace sysfx;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  tPresetReader reader;
  tVirtualSpeakerPreset h;
  if (!ParseVirtualSpeakerPreset(&reader, blob.data(), blob.size(), &h)) return 1;
  std::printf("id %d\nrate_code %d\nmask %d\nmax_width %d\nscale_exponent %d\nsends", h.bPresetId, h.bRateCode,
              h.bFilterMask, h.bMaxWidth, h.bScaleExponent);
  for (int16_t g : h.aiSendGain) std::printf(" %d", g);
  std::printf("\nbins");
  for (uint16_t b : h.awTailBins) std::printf(" %d", b);
  std::printf("\nmix");
  for (const auto& row : h.aiMix) std::printf(" %d %d", row[0], row[1]);
  std::printf("\nname %s\n", h.bNameLength == 0xFF ? "" : h.szName);
  float c[kVsPartitionTaps];
  auto partition = [&]() {
    ReadVirtualSpeakerCoefficients(&reader, &h, c);
    for (float x : c) std::printf("%lld ", static_cast<long long>(std::ldexp(static_cast<double>(x), h.bScaleExponent - 1)));
    std::printf("\n");
  };
  if (VirtualSpeakerFiltersPresent(&h, -1)) {
    for (int p = 0; p < kVsEars * kVsTailPartitions; ++p) partition();
  }
  for (int k = 0; k < kVsInputs; ++k) {
    if (!VirtualSpeakerFiltersPresent(&h, k)) continue;
    for (int p = 0; p < kVsEars * kVsHeadPartitions; ++p) partition();
  }
  return 0;
}
