#include "platform/base/critical_section.h"

#include <mutex>

#include "platform/base/thread_counts.h"

void InitializeCriticalSection(LPCRITICAL_SECTION pSection) {
  CountThreadAllocation();
  pSection->pLock = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION pSection) {
  delete static_cast<std::recursive_mutex*>(pSection->pLock);
  pSection->pLock = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION pSection) {
  CountThreadLock();
  static_cast<std::recursive_mutex*>(pSection->pLock)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION pSection) {
  static_cast<std::recursive_mutex*>(pSection->pLock)->unlock();
}
