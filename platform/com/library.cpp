#include "platform/com/library.h"

#include <dlfcn.h>
#include <link.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/paths.h"
#include "platform/base/thread_counts.h"
#include "platform/base/wide_string.h"
#include "platform/com/sim.h"

namespace {

// "Fyndel.dll" -> "<build's module folder>/libFyndel.so"; a path (with a separator or a drive)
// names its file.
std::string ResolveModulePath(const WCHAR* pszName) {
  std::string name = Utf8FromWide(pszName);
  if (name.find_first_of("/\\:") != std::string::npos) return UnixPathFromWindows(pszName);
  std::string base = name;
  if (base.size() > 4 && WideCompareNoCase(WideFromUtf8(base.substr(base.size() - 4)).c_str(), u".dll") == 0) {
    base.resize(base.size() - 4);
  }
  return PLATFORM_MODULE_DIR "/lib" + base + ".so";
}

struct tProgramPath {
  std::mutex lock;
  WideString path;  // empty: the real one
};
tProgramPath& ProgramPath() {
  static CLasting<tProgramPath> path;
  return *path;
}

HMODULE ProgramModule() { return dlopen(nullptr, RTLD_NOW); }

// The module's file as a Windows path; empty when it has none.
WideString ModuleFileName(HMODULE hModule) {
  if (hModule == nullptr || hModule == ProgramModule()) {
    std::lock_guard<std::mutex> guard(ProgramPath().lock);
    if (!ProgramPath().path.empty()) return ProgramPath().path;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? WindowsPathFromUnix(std::string(exe, static_cast<size_t>(n))) : WideString();
  }
  struct link_map* map = nullptr;
  if (dlinfo(hModule, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    return WindowsPathFromUnix(map->l_name);
  }
  return WideString();
}

// Bare names a test has pointed elsewhere (an empty path: the library is not installed).
struct tLibraryRedirects {
  std::mutex lock;
  std::map<std::u16string, std::string> paths;
};
tLibraryRedirects& Redirects() {
  static CLasting<tLibraryRedirects> redirects;
  return *redirects;
}

// Set by a module's initialiser that could not complete, on the loading thread.
thread_local bool t_bInitializationFailed = false;

std::u16string LowerCase(std::u16string text) {
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace

// Why the loader could not load the file at that path. A file that is not there (or no file) is
// not found, and one this process may not read is denied. Of one it can read, the loader names
// memory that ran out, or, short of it, says without a reason that it could not open the file or
// make its descriptor (no memory to copy the path or for the descriptor) or map a segment (the
// address space a limit leaves it). Anything else it says of the file itself (too
// short, not a module of this machine) makes it no module; of another path, a module it needs was
// not found.
DWORD ModuleLoadError(const std::string& path, const char* pszMessage) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_MOD_NOT_FOUND;
  if (access(path.c_str(), R_OK) != 0) return ERROR_ACCESS_DENIED;
  if (pszMessage == nullptr || strcasestr(pszMessage, "memory") != nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const size_t n = path.size();
  if (std::strncmp(pszMessage, path.c_str(), n) != 0 || std::strncmp(pszMessage + n, ": ", 2) != 0) {
    return ERROR_MOD_NOT_FOUND;
  }
  const char* pszWhat = pszMessage + n + 2;
  for (const char* pszShort : {"cannot open shared object file", "cannot create shared object descriptor",
                                "failed to map segment from shared object"}) {
    if (std::strcmp(pszWhat, pszShort) == 0) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_BAD_EXE_FORMAT;
}

void SimSetLibraryPath(LPCWSTR pszName, const char* pszPath) {
  std::lock_guard<std::mutex> guard(Redirects().lock);
  if (pszPath == nullptr) {
    Redirects().paths.erase(LowerCase(pszName));
  } else {
    Redirects().paths[LowerCase(pszName)] = pszPath;
  }
}

void ReportModuleInitializationFailure() { t_bInitializationFailed = true; }

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) return nullptr;
  CountThreadFileOperation();
  std::string path;
  if (!FailOnOutOfMemory(false, [&] {
        std::lock_guard<std::mutex> guard(Redirects().lock);
        auto found = Redirects().paths.find(LowerCase(lpLibFileName));
        path = found != Redirects().paths.end() ? found->second : ResolveModulePath(lpLibFileName);
        return true;
      })) {
    return nullptr;
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A module loaded from a module's initialiser keeps the outer one's report apart.
  const bool bOuterFailed = t_bInitializationFailed;
  t_bInitializationFailed = false;
  dlerror();
  HMODULE module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  DWORD error = ERROR_SUCCESS;
  if (module == nullptr) {
    error = ModuleLoadError(path, dlerror());
  } else if (t_bInitializationFailed) {
    dlclose(module);
    module = nullptr;
    error = ERROR_DLL_INIT_FAILED;
  }
  t_bInitializationFailed = bOuterFailed;
  SetLastError(error);
  return module;
}

BOOL FreeLibrary(HMODULE hLibModule) { return hLibModule != nullptr && dlclose(hLibModule) == 0; }

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(hModule, lpProcName));
}

HMODULE GetModuleOfAddress(const void* pAddress) {
  Dl_info info{};
  if (dladdr(pAddress, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  // The handle of an already loaded module: dlopen with RTLD_NOLOAD takes a reference, which is
  // given back at once, so the handle stays valid while the module is loaded.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return ProgramModule();
  return FailOnOutOfMemory(HMODULE{nullptr}, [&]() -> HMODULE {
    const std::string path = ResolveModulePath(lpModuleName);
    HMODULE module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    dlclose(module);  // no reference of its own, as on Windows
    return module;
  });
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  WideString name;
  if (!FailOnOutOfMemory(false, [&] {
        name = ModuleFileName(hModule);
        return true;
      })) {
    lpFilename[0] = 0;
    return 0;
  }
  if (name.empty()) {
    lpFilename[0] = 0;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Too long: truncated and terminated, the full size returned, as Windows from Vista on does.
  const bool bFits = name.size() < nSize;
  DWORD n = static_cast<DWORD>(bFits ? name.size() : nSize - 1);
  std::memcpy(lpFilename, name.data(), n * sizeof(WCHAR));
  lpFilename[n] = 0;
  SetLastError(bFits ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER);
  return bFits ? n : nSize;
}

void SimSetProgramFilePath(LPCWSTR pszPath) {
  std::lock_guard<std::mutex> guard(ProgramPath().lock);
  ProgramPath().path = pszPath != nullptr ? pszPath : u"";
}

HRESULT SimRegisterServer(LPCWSTR pszModule) {
  HMODULE module = LoadLibraryW(pszModule);
  if (module == nullptr) return OutOfMemoryOr(E_FAIL);
  auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  HRESULT hr = registerServer != nullptr ? registerServer() : E_FAIL;
  FreeLibrary(module);
  return hr;
}
