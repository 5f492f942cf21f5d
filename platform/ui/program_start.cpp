// Program start: the shell is asked to open a program file. Nothing runs here; the start is
// recorded, and a file that does not exist fails as it would.
#include <sys/stat.h>

#include <mutex>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/paths.h"
#include "platform/ui/sim.h"

namespace {

struct tStarts {
  std::mutex lock;
  std::vector<tSimProgramStart> starts;
};
tStarts& Starts() {
  static CLasting<tStarts> starts;
  return *starts;
}

WideString OrEmpty(LPCWSTR text) { return text != nullptr ? WideString(text) : WideString(); }

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd) {
  struct stat info {};
  const bool bOpen = lpOperation == nullptr || WideCompareNoCase(lpOperation, u"open") == 0;
  bool bExists = false;
  // The start is its record here: without memory for it, nothing starts.
  if (!FailOnOutOfMemory(false, [&] {
        const std::string path = UnixPathFromWindows(lpFile);
        bExists = !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        std::lock_guard<std::mutex> guard(Starts().lock);
        Starts().starts.push_back({OrEmpty(lpOperation), OrEmpty(lpFile), OrEmpty(lpParameters), OrEmpty(lpDirectory),
                                   nShowCmd, bOpen && bExists});
        return true;
      })) {
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_OOM));
  }
  if (!bOpen || !bExists) {
    SetLastError(bOpen ? ERROR_FILE_NOT_FOUND : ERROR_NOT_SUPPORTED);
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(bOpen ? SE_ERR_FNF : SE_ERR_NOASSOC));
  }
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
}

std::vector<tSimProgramStart> SimTakeProgramStarts() {
  std::lock_guard<std::mutex> guard(Starts().lock);
  std::vector<tSimProgramStart> taken;
  taken.swap(Starts().starts);
  return taken;
}
