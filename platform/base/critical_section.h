// Critical sections: recursive locks of one process. Every entry is counted for its thread.
#pragma once

#include <windows.h>

// The lock lives inside the record (40 bytes, as on Windows), so initialising one cannot fail.
struct CRITICAL_SECTION {
  alignas(8) unsigned char lock[40];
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
