// Headphone virtualiser: the five main channels through head-related filters, with a diffuse path.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/downmix_limiter.h"

namespace ENGINE_NS {

constexpr uint32_t kVirtualizerMagic = 0x10001000;

// Planar channel order of the engine.
enum { kChL = 0, kChR = 1, kChC = 2, kChLfe = 3, kChLs = 4, kChRs = 5 };

struct tVirtualizerState {
  uint32_t dwMagic;
  std::atomic<int32_t> iSurroundOption;  // written by the parameter path
  int32_t bUpmixed;                      // this block came from the up-mixer
  std::atomic<int32_t> iUpmixMode;       // written by the parameter path
  int32_t iChannels;
  float afChannel[6][kEngineBlockFrames];  // L, R, C, LFE, Ls, Rs
  float afOutLeft[kEngineBlockFrames];
  float afOutRight[kEngineBlockFrames];
};

// False when a filter state cannot be made; the engine then refuses the stream.
bool VirtualizerInit(tVirtualizerState* pState);
void VirtualizerProcess(tVirtualizerState* pState);

}  // namespace ENGINE_NS
