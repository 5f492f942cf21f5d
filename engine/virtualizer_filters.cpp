// The virtualiser's head-related filters: the taps (generated data) and their spectra, made once.
#include <atomic>
#include <mutex>

#include "engine/virtualizer.h"

namespace ENGINE_NS {

const float VIRTUALIZER_FILTER_TAPS[2 * kVirtualizerSpeakers][kVirtualizerTaps] = {
#include "engine/virtualizer_filter_taps.inc"
};

namespace {

tFilterPartitions VIRTUALIZER_FILTER_TABLE[2 * kVirtualizerSpeakers];
std::atomic<bool> g_bTableReady{false};
std::mutex g_tableMutex;
tConvolveScratch g_tableScratch;  // used under the mutex only

}  // namespace

const tFilterPartitions* VirtualizerFilterTable() {
  if (g_bTableReady.load(std::memory_order_acquire)) return VIRTUALIZER_FILTER_TABLE;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (!g_bTableReady.load(std::memory_order_relaxed)) {
    if (!FftSharedInit()) return nullptr;
    for (int f = 0; f < 2 * kVirtualizerSpeakers; ++f) {
      for (int p = 0; p < 2; ++p) {
        tComplexFloat* partition = VIRTUALIZER_FILTER_TABLE[f][p];
        ConvolveForward(VIRTUALIZER_FILTER_TAPS[f] + p * kEngineBlockFrames, partition, &g_tableScratch);
        // The taps are real: bins 0 and 512 are real.
        partition[0].im = 0.0f;
        partition[kVirtualizerBins - 1].im = 0.0f;
      }
    }
    g_bTableReady.store(true, std::memory_order_release);
  }
  return VIRTUALIZER_FILTER_TABLE;
}

}  // namespace ENGINE_NS
