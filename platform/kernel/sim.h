// Test-facing control of the simulated kernel.
#pragma once

#include "base/windows_types.h"

struct tSimPoolCounts {
  uint64_t nAllocations = 0;
  uint64_t nFrees = 0;
  int64_t nOutstanding = 0;
  int64_t cbOutstanding = 0;
};

// Counts of one tag, or of every tag for tag 0.
tSimPoolCounts SimPoolCounts(ULONG tag);
// Frees of a block that is not live (double frees) or with the wrong tag.
uint64_t SimPoolErrors();
// After afterCount more allocations of the tag (0: any tag), the next failCount fail.
void SimPoolFailAllocations(ULONG tag, int64_t afterCount, int64_t failCount);
// Injected failures not yet made.
int64_t SimPoolPendingFailures();
