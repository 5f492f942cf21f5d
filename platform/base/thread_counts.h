// Per-thread state of the real-time discipline: counts of the calls a real-time thread must never
// make (allocations, lock entries, file operations), and the thread's role for the audio engine.
// The layer's allocators, critical sections, file functions and registry accesses (which count as
// file operations) add to the calling thread's counts.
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

// What a thread is to the audio engine, which the processing objects check on entry
// (ASSERT_REALTIME, platform/audio/base_apo.h). The simulated engine sets it for its two threads
// and the notification thread for itself; any other thread is kThreadOther, which may make the
// configuration calls but not the real-time ones.
enum eThreadRole { kThreadOther, kThreadConfiguration, kThreadRealTime, kThreadNotification };
void SetThreadRole(eThreadRole role);
eThreadRole ThreadRole();
