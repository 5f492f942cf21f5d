// SetModuleChainParameter on a notification thread while the real-time thread processes: under
// ThreadSanitizer no access races, and once the writer stops, its last values are the ones in
// effect.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "apo/sysfx/dsp/module_chain/module_chain.h"

using namespace sysfx;

namespace {

TEST(ModuleChainThreads, ParametersFromAnotherThreadWhileProcessing) {
  tModuleChain* c = CreateModuleChain();
  ASSERT_NE(c, nullptr);
  SetModuleChainParameter(c, 0, 0, 127);
  std::vector<int16_t> in(2 * 480), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000) - 10000;
  std::atomic<bool> stop{false};
  std::thread notifications([&] {
    uint32_t seed = 1;
    for (int i = 0; i < 20000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const int row = 1 + static_cast<int>((seed >> 8) % 6);
      SetModuleChainParameter(c, row, static_cast<int>((seed >> 12) % 4), static_cast<int>((seed >> 16) % 8));
      if (i % 64 == 0) std::this_thread::yield();
    }
    // The last word: every module on with known columns.
    for (int row = 1; row < kChainRows; ++row) SetModuleChainParameter(c, row, 0, 1);
    SetModuleChainParameter(c, 3, 1, 5);
    SetModuleChainParameter(c, 6, 1, 12);
    stop = true;
  });
  int blocks = 0;
  while (!stop.load() || blocks < 50) {
    ProcessModuleChain(c, in.data(), out.data(), 480);
    ++blocks;
  }
  notifications.join();
  // Changes reach the modules at the bottom of a fade: within a few hundred 32-frame steps.
  for (int i = 0; i < 40; ++i) ProcessModuleChain(c, in.data(), out.data(), 480);
  EXPECT_EQ(c->dwDirty.load(), 0u);
  EXPECT_EQ(c->room.iRoom, 5);
  EXPECT_EQ(c->resonator.iSet, 12);
  EXPECT_EQ(c->pseudoStereo.bOn + c->sideFilter.bOn + c->room.bOn + c->linkedGain.bOn + c->resonator.bOn, 5);
  EXPECT_EQ(c->fFade, 1.0f);
  FreeModuleChain(c);
}

}  // namespace
