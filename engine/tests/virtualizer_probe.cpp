// Runs blocks through one virtualiser state, for the tests that check it against a reference.
// stdin, per block: three int32 (surround option, up-mixed, up-mix mode) as the engine writes them,
// then the six planar channels L, R, C, LFE, Ls, Rs as 512 float32 each.
// stdout, per block: the left and the right ear, 512 float32 each.
// With --table: writes the filter spectra the engine uses (10 filters x 2 partitions x 513 complex
// float32) and exits.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/virtualizer.h"

using namespace orvix;

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--table") {
    const tFilterPartitions* table = VirtualizerFilterTable();
    if (table == nullptr) return 1;
    std::fwrite(table, sizeof(tFilterPartitions), 2 * kVirtualizerSpeakers, stdout);
    return 0;
  }
  auto state = std::make_unique<tVirtualizerState>();
  if (!VirtualizerInit(state.get())) {
    std::fprintf(stderr, "virtualizer_probe: VirtualizerInit failed\n");
    return 1;
  }
  int32_t settings[3];
  while (std::fread(settings, sizeof settings, 1, stdin) == 1) {
    if (std::fread(state->afChannel, sizeof state->afChannel, 1, stdin) != 1) {
      std::fprintf(stderr, "virtualizer_probe: short block\n");
      return 1;
    }
    state->iSurroundOption.store(settings[0]);
    state->bUpmixed = settings[1];
    state->iUpmixMode.store(settings[2]);
    VirtualizerProcess(state.get());
    std::fwrite(state->afOutLeft, sizeof state->afOutLeft, 1, stdout);
    std::fwrite(state->afOutRight, sizeof state->afOutRight, 1, stdout);
  }
  return 0;
}
