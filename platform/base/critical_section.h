// Critical sections: recursive locks of one process. Every entry is counted for its thread.
#pragma once

#include <windows.h>

struct CRITICAL_SECTION {
  void* pLock;  // the lock itself, made by InitializeCriticalSection
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION pSection);
void DeleteCriticalSection(LPCRITICAL_SECTION pSection);
void EnterCriticalSection(LPCRITICAL_SECTION pSection);
void LeaveCriticalSection(LPCRITICAL_SECTION pSection);

// Holds a critical section for a scope.
class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(LPCRITICAL_SECTION pSection) : pHeld(pSection) { EnterCriticalSection(pHeld); }
  ~CCriticalSectionLock() { LeaveCriticalSection(pHeld); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  LPCRITICAL_SECTION pHeld;
};
