// The delay line's reads and writes stay inside the line the rate in effect lays out (its length,
// the room's latency and 32 above its start) over a long run: every module on, then random row
// changes, rate changes among them. Built on the chain's sources with every access reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "apo/sysfx/dsp/module_chain/module_chain.h"

namespace sysfx {

namespace {
int32_t nLowest = INT32_MAX, nHighest = INT32_MIN;
uint64_t nAccesses = 0;
}  // namespace

void TraceLineAccess(const tDelayLine*, int32_t position) {
  nLowest = std::min(nLowest, position);
  nHighest = std::max(nHighest, position);
  ++nAccesses;
}

namespace {

// The line length + the room's latency + 32, from the stated latencies.
int32_t StatedSize(int rate) {
  const int32_t lengths[3] = {2886, 2657, 2336}, room[3] = {1569, 1348, 1050};
  return lengths[rate] + room[rate] + 32;
}

TEST(ModuleChainLine, AccessesStayInsideTheStatedSize) {
  tModuleChain* c = CreateModuleChain();
  ASSERT_NE(c, nullptr);
  std::vector<int16_t> in(2 * 1024), out(in.size());
  uint32_t seed = 3;
  const auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int16_t& s : in) s = static_cast<int16_t>(next(60000)) - 30000;
  SetModuleChainParameter(c, 0, 0, 127);
  for (int row = 1; row < kChainRows; ++row) SetModuleChainParameter(c, row, 0, 1);
  int steps = 0;
  for (int rate : {0, 1, 2, 0}) {
    SetModuleChainParameter(c, 0, 1, rate);
    for (int i = 0; i < 1500; ++i) {
      if (i % 3 == 0) {
        const int row = 1 + static_cast<int>(next(6));
        SetModuleChainParameter(c, row, static_cast<int>(next(kChainColumns[row])), static_cast<int>(next(22)) - 1);
      }
      nLowest = INT32_MAX, nHighest = INT32_MIN;
      const int frames = 1 + static_cast<int>(next(1024));
      ProcessModuleChain(c, in.data(), out.data(), frames);
      if (nLowest <= nHighest) {
        ASSERT_GE(nLowest, 0) << "rate " << rate << " call " << i;
        ASSERT_LT(nHighest, StatedSize(c->iRate)) << "rate " << rate << " call " << i;
      }
      steps += (frames + 31) / 32;
    }
  }
  EXPECT_GT(steps, 50000);
  EXPECT_GT(nAccesses, 10000000u);
  FreeModuleChain(c);
}

}  // namespace
}  // namespace sysfx
