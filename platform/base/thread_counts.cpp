/*
 * Keeps each thread's counters and role in a thread_local record, so the counting functions and
 * SetThreadRole change only the calling thread's state and take no lock, and SimThreadCounts
 * returns a copy of it.
 */
#include "platform/base/thread_counts.h"

#include "platform/base/sim.h"

namespace {
struct tThreadState {
  tThreadCounts counts;
  eThreadRole role = kThreadOther;
};
thread_local tThreadState t_state;
}  // namespace

void CountThreadAllocation() { ++t_state.counts.nAllocations; }
void CountThreadLock() { ++t_state.counts.nLocks; }
void CountThreadFileOperation() { ++t_state.counts.nFileOperations; }

tThreadCounts SimThreadCounts() { return t_state.counts; }

void SetThreadRole(eThreadRole role) { t_state.role = role; }
eThreadRole ThreadRole() { return t_state.role; }
