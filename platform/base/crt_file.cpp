/*
 * Opens a C FILE from a wide Windows path and mode by converting both, the path through
 * UnixPathFromWindows, and calling fopen. _wfopen_s returns an errno value; _wfopen wraps it,
 * returning just the file, or null on any failure.
 */
#include "platform/base/crt_file.h"

#include <cerrno>

#include "platform/base/out_of_memory.h"
#include "platform/base/paths.h"
#include "platform/base/thread_counts.h"
#include "platform/base/wide_string.h"

errno_t _wfopen_s(FILE** ppFile, const WCHAR* pszPath, const WCHAR* pszMode) {
  CountThreadFileOperation();
  if (ppFile == nullptr) return EINVAL;
  *ppFile = nullptr;
  if (pszPath == nullptr || pszMode == nullptr) return EINVAL;
  std::string path, mode;
  if (!ReturnOnOutOfMemory(false, [&] {
        path = UnixPathFromWindows(pszPath);
        mode = Utf8FromWide(pszMode);
        return true;
      })) {
    return ENOMEM;
  }
  // An empty converted path means the drive is not mapped, reported as ENOENT.
  if (path.empty()) return ENOENT;
  // errno is cleared so a stale value is never reported. If fopen fails without setting errno,
  // EINVAL is returned.
  errno = 0;
  *ppFile = std::fopen(path.c_str(), mode.c_str());
  if (*ppFile != nullptr) return 0;
  return errno != 0 ? errno : EINVAL;
}

FILE* _wfopen(const WCHAR* pszPath, const WCHAR* pszMode) {
  FILE* file = nullptr;
  _wfopen_s(&file, pszPath, pszMode);
  return file;
}
