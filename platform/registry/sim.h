// Test-facing control of the simulated registry.
#pragma once

#include <windows.h>

enum eSimRegistryAccess { kSimRegistryRead, kSimRegistryWrite };

// Back to the machine's empty tree (\Registry\Machine with its Software\Classes and
// System\CurrentControlSet\Services keys), with no failures pending. Open handles go stale.
void SimRegistryReset();

// The Reg* handles open now (each RegCreateKeyExW or RegOpenKeyExW that succeeded and was not closed).
size_t SimRegistryOpenHandleCount();

// The next count reads (value queries and enumerations) or writes (value sets and deletions, key
// creations and deletions) fail: the Rtl routines with STATUS_INSUFFICIENT_RESOURCES, the Reg*
// functions with ERROR_NOT_ENOUGH_MEMORY. With pszPath only operations on keys whose full path
// ("\Registry\Machine\...") contains it count, with pszValueName only those on that value.
// Both compare without regard to case. A count of 0 cancels.
void SimRegistryFailNext(eSimRegistryAccess access, int count, const WCHAR* pszPath = nullptr,
                         const WCHAR* pszValueName = nullptr);

// The next RtlQueryRegistryValues that asks for this value (compared without regard to case)
// stops before it reads and waits, in its caller's thread, until SimRegistryReleaseHold: a slow
// registry, for tests of what else may go on meanwhile. SimRegistryWaitHeld returns once a query
// waits there.
void SimRegistryHoldNextQuery(const WCHAR* pszValueName);
void SimRegistryWaitHeld();
void SimRegistryReleaseHold();
