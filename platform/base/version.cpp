/*
 * Emulates GetVersionExW from process-wide atomics that tests set with SimSetWindowsVersion, and
 * SimFailVersionQueries makes that many of the next well-formed queries fail.
 */
#include "platform/base/version.h"

#include <atomic>
#include <cstring>

#include "platform/base/file_api.h"
#include "platform/base/sim.h"

namespace {

// Windows 7 SP1 until a test says otherwise.
std::atomic<DWORD> g_major{6};
std::atomic<DWORD> g_minor{1};
std::atomic<DWORD> g_build{7601};
std::atomic<DWORD> g_platformId{VER_PLATFORM_WIN32_NT};
std::atomic<int> g_failures{0};

}  // namespace

void SimSetWindowsVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwBuild, DWORD dwPlatformId) {
  g_major = dwMajor;
  g_minor = dwMinor;
  g_build = dwBuild;
  g_platformId = dwPlatformId;
}

void SimFailVersionQueries(int count) { g_failures = count; }

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (lpVersionInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD cb = lpVersionInformation->dwOSVersionInfoSize;
  if (cb != sizeof(OSVERSIONINFOW) && cb != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Each loop pass tries to take one pending failure; if another thread changed the count,
  // compare_exchange_weak reloads n and the loop tries again, and it stops once n is 0.
  for (int n = g_failures.load(); n > 0;) {
    if (g_failures.compare_exchange_weak(n, n - 1)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  // Zeroing all cb bytes clears the text and any extended fields, so the size field has to be
  // written back afterwards.
  std::memset(lpVersionInformation, 0, cb);
  lpVersionInformation->dwOSVersionInfoSize = cb;
  lpVersionInformation->dwMajorVersion = g_major;
  lpVersionInformation->dwMinorVersion = g_minor;
  lpVersionInformation->dwBuildNumber = g_build;
  lpVersionInformation->dwPlatformId = g_platformId;
  return TRUE;
}
