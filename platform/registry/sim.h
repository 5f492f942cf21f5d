// Test-facing control of the simulated registry.
#pragma once

#include "base/windows_types.h"

enum eSimRegistryAccess { kSimRegistryRead, kSimRegistryWrite };

// Back to the machine's empty tree (\Registry\Machine with its Software\Classes and
// System\CurrentControlSet\Services keys), with no failures pending. Open handles go stale.
void SimRegistryReset();

// The next count reads (value queries and enumerations) or writes (value sets and deletions, key
// creations and deletions) fail: the Rtl routines with STATUS_INSUFFICIENT_RESOURCES, the Reg*
// functions with ERROR_NOT_ENOUGH_MEMORY. With pszPath only operations on keys whose full path
// ("\Registry\Machine\...") contains it count, with pszValueName only those on that value.
// Both compare without regard to case. A count of 0 cancels.
void SimRegistryFailNext(eSimRegistryAccess access, int count, const WCHAR* pszPath = nullptr,
                         const WCHAR* pszValueName = nullptr);
