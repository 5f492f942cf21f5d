#include "com/library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "base/thread_counts.h"
#include "base/wide_string.h"
#include "com/sim.h"

namespace {

// "Fyndel.dll" -> "<build's module folder>/libFyndel.so"; a path (with a separator) is used as given.
std::string ResolveModulePath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string base = name;
  if (base.size() > 4 && WideCompareNoCase(WideFromUtf8(base.substr(base.size() - 4)).c_str(), u".dll") == 0) {
    base.resize(base.size() - 4);
  }
  return PLATFORM_MODULE_DIR "/lib" + base + ".so";
}

// Bare names a test has pointed elsewhere (an empty path: the library is not installed).
struct tLibraryRedirects {
  std::mutex lock;
  std::map<std::u16string, std::string> paths;
};
tLibraryRedirects& Redirects() {
  static tLibraryRedirects redirects;
  return redirects;
}

std::u16string LowerCase(std::u16string text) {
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace

void SimSetLibraryPath(LPCWSTR pszName, const char* pszPath) {
  std::lock_guard<std::mutex> guard(Redirects().lock);
  if (pszPath == nullptr) {
    Redirects().paths.erase(LowerCase(pszName));
  } else {
    Redirects().paths[LowerCase(pszName)] = pszPath;
  }
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) return nullptr;
  CountThreadFileOperation();
  std::string path;
  {
    std::lock_guard<std::mutex> guard(Redirects().lock);
    auto found = Redirects().paths.find(LowerCase(lpLibFileName));
    if (found != Redirects().paths.end()) {
      if (found->second.empty()) return nullptr;
      path = found->second;
    }
  }
  if (path.empty()) path = ResolveModulePath(Utf8FromWide(lpLibFileName));
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) return 0;
  struct link_map* map = nullptr;
  if (hModule == nullptr || dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    lpFilename[0] = 0;
    return 0;
  }
  std::u16string name = WideFromUtf8(map->l_name);
  DWORD n = static_cast<DWORD>(name.size() < nSize ? name.size() : nSize - 1);
  std::memcpy(lpFilename, name.data(), n * sizeof(WCHAR));
  lpFilename[n] = 0;
  return n;
}

HRESULT SimRegisterServer(LPCWSTR pszModule) {
  HMODULE module = LoadLibraryW(pszModule);
  if (module == nullptr) return E_FAIL;
  auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  HRESULT hr = registerServer != nullptr ? registerServer() : E_FAIL;
  FreeLibrary(module);
  return hr;
}
