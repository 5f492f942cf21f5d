#include "platform/base/thread_counts.h"

#include "platform/base/sim.h"

namespace {
thread_local tThreadCounts t_counts;
}

void CountThreadAllocation() { ++t_counts.nAllocations; }
void CountThreadLock() { ++t_counts.nLocks; }
void CountThreadFileOperation() { ++t_counts.nFileOperations; }

tThreadCounts SimThreadCounts() { return t_counts; }
