/*
 * Keeps one process-wide table from handle values to shared handle objects, guarded by a single
 * mutex, along with the list of path openers. SimInsertHandle hands out the next value,
 * SimReferenceHandle returns a shared reference to the object, and CloseHandle takes the entry out
 * before calling OnCloseHandle with the lock released. CreateFileW picks the opener whose prefix
 * the path begins with and leaves the open and its last error to that opener. The last error is
 * kept per thread.
 */
#include "platform/base/file_api.h"

#include <map>
#include <new>
#include <mutex>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"

namespace {

// The prefix is stored as WideLowerCase made it and compared against WideFoldCase of each path
// character.
struct tOpener {
  WideString prefix;
  PFN_SIM_OPEN_PATH pfnOpen;
};

struct tHandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<CSimHandleObject>> objects;
  // The first handle is 0x100, then 0x104, 0x108 and so on; a closed value is not handed out
  // again.
  uintptr_t next = 0x100;
  std::vector<tOpener> openers;
};

// Never destroyed: handles may be closed by static destructors of modules unloaded late.
tHandleTable& Table() {
  static CLasting<tHandleTable> table;
  return *table;
}

// Kept per thread, so a failure on one thread never changes what GetLastError reports on another.
thread_local DWORD t_lastError = 0;

// Whether the path begins with the (folded) prefix, its ASCII letters compared in either case;
// nothing is allocated, so finding the opener cannot fail.
bool StartsWithFolded(const WCHAR* pszPath, const WideString& prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (WideFoldCase(pszPath[i]) != prefix[i]) return false;  // the terminator stops it too
  }
  return true;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE SimInsertHandle(const std::shared_ptr<CSimHandleObject>& object) {
  try {
    // The counter advances only after emplace succeeds, so a bad_alloc leaves both the map and the
    // next value unchanged.
    std::lock_guard<std::mutex> guard(Table().lock);
    uintptr_t value = Table().next;
    Table().objects.emplace(value, object);
    Table().next += 4;
    return reinterpret_cast<HANDLE>(value);
  } catch (const std::bad_alloc&) {
    object->OnCloseHandle();  // never a handle: what it holds goes as with the last close
    throw;
  }
}

std::shared_ptr<CSimHandleObject> SimReferenceHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(Table().lock);
  auto found = Table().objects.find(reinterpret_cast<uintptr_t>(handle));
  // A copy of the shared pointer, so the object stays alive for this caller even if another thread
  // closes the handle meanwhile.
  return found == Table().objects.end() ? nullptr : found->second;
}

size_t SimOpenHandleCount() {
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().objects.size();
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<CSimHandleObject> object;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto found = Table().objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == Table().objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The entry is moved out and erased under the lock, and OnCloseHandle runs after the lock is
    // released, so a close that calls back into this table does not block on the non-recursive
    // mutex.
    object = std::move(found->second);
    Table().objects.erase(found);
  }
  object->OnCloseHandle();
  object.reset();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void SimRegisterPathOpener(LPCWSTR prefix, PFN_SIM_OPEN_PATH pfnOpen) {
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().openers.push_back({WideLowerCase(prefix), pfnOpen});
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  PFN_SIM_OPEN_PATH pfnOpen = nullptr;
  if (fileName != nullptr) {
    std::lock_guard<std::mutex> guard(Table().lock);
    for (const tOpener& opener : Table().openers) {
      // No break: when several prefixes match, the one registered last wins, not the longest.
      if (StartsWithFolded(fileName, opener.prefix)) pfnOpen = opener.pfnOpen;
    }
  }
  if (pfnOpen == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The opener runs without the table lock and sets the last error itself.
  return pfnOpen(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}
