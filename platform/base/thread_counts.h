// Per-thread counts of the calls a real-time thread must never make: allocations, lock
// entries and file operations. The layer's allocators, critical sections, file functions and
// registry accesses (which count as file operations) add to the calling thread's counts.
#pragma once

#include <cstdint>

struct tThreadCounts {
  uint64_t nAllocations = 0;
  uint64_t nLocks = 0;
  uint64_t nFileOperations = 0;  // files, modules and the registry
};

void CountThreadAllocation();
void CountThreadLock();
void CountThreadFileOperation();
