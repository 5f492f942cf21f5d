/*
 * Backs each CRITICAL_SECTION with a std::recursive_mutex constructed in place in its lock bytes,
 * which the static_assert checks are large and aligned enough. Initialize counts an allocation and
 * Enter counts a lock for the calling thread. Delete runs the mutex's destructor, and Leave
 * unlocks it.
 */
#include "platform/base/critical_section.h"

#include <mutex>
#include <new>

#include "platform/base/thread_counts.h"

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::lock) &&
              alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

std::recursive_mutex* LockOf(LPCRITICAL_SECTION pSection) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(pSection->lock));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION pSection) {
  CountThreadAllocation();  // a call the real-time path must not make, as on Windows
  new (pSection->lock) std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION pSection) { LockOf(pSection)->~recursive_mutex(); }

void EnterCriticalSection(LPCRITICAL_SECTION pSection) {
  CountThreadLock();
  LockOf(pSection)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION pSection) { LockOf(pSection)->unlock(); }
