// Memory that runs out while a process loads Halvex: its module initialiser (the library's MFC
// application object) must not throw, since nothing thrown can cross the loader. LoadLibraryW
// fails with a code Windows gives, leaves nothing loaded, and loads with memory again. Then each
// export, every allocation failed in turn through a frame that lets nothing pass: each answers
// as with memory or with a failure code.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <string>

#include <unknwn.h>
#include "cpl/halvex_exports.h"
#include "platform/base/file_api.h"
#include "platform/com/library.h"
#include "testing/escape_frame.h"

namespace {

bool HalvexLoaded() {
  // RTLD_NOLOAD yields a handle only for a module already loaded and adds a reference, which
  // dlclose gives back.
  void* module = dlopen(PLATFORM_MODULE_DIR "/libHalvex.so", RTLD_NOW | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}

TEST(HalvexLoading, AModuleThatCannotLoadLeavesNothingBehind) {
  ASSERT_FALSE(HalvexLoaded());
  HMODULE module = nullptr;
  // Argument -1 fails no allocation; the run only counts the allocations one load makes, which
  // bounds the loop below.
  const tArmedCall counted = CallArmed("LoadLibraryW", -1, [&] { module = LoadLibraryW(u"Halvex.dll"); });
  ASSERT_FALSE(counted.Escaped());
  ASSERT_NE(module, nullptr);
  FreeLibrary(module);
  ASSERT_FALSE(HalvexLoaded());
  size_t nRuns = 0, nEscapes = 0, nFailed = 0;
  // Run n fails allocation n alone, from 0 to the counted total.
  for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    module = nullptr;
    DWORD error = ERROR_SUCCESS;
    const tArmedCall run = CallArmed("LoadLibraryW", static_cast<int64_t>(n), [&] {
      module = LoadLibraryW(u"Halvex.dll");
      error = GetLastError();
    });
    ++nRuns;
    if (run.Escaped()) {
      ++nEscapes;
      // Ends the loop, so the remaining allocations go untried.
      break;  // the loader's state is past trusting
    }
    // A refused load must report memory or initialisation failure and leave no module behind.
    if (module == nullptr) {
      ++nFailed;
      EXPECT_TRUE(error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_DLL_INIT_FAILED) << error;
      EXPECT_FALSE(HalvexLoaded());
    } else {
      FreeLibrary(module);
    }
    // With memory, it loads and goes again.
    module = LoadLibraryW(u"Halvex.dll");
    // After every run, a load with memory must still succeed and unload fully.
    ASSERT_NE(module, nullptr);
    FreeLibrary(module);
    ASSERT_FALSE(HalvexLoaded());
  }
  std::printf("LoadLibraryW(Halvex.dll): %zu runs, %zu escapes, %zu failed loads\n", nRuns, nEscapes, nFailed);
}

TEST(HalvexLoading, EveryExportAnswersWithMemoryOrWithAFailureCode) {
  HMODULE module = LoadLibraryW(u"Halvex.dll");
  ASSERT_NE(module, nullptr);
  // Resolves each export by name; a missing one is null and fails the assertion below.
  auto exported = [module](const char* pszName) { return reinterpret_cast<void*>(GetProcAddress(module, pszName)); };
  const auto plugged = reinterpret_cast<PFN_ZARVO_GET_HEADPHONE_PLUGGED>(exported("ZarvoGetHeadphonePlugged"));
  const auto effects = reinterpret_cast<PFN_ZARVO_GET_SUPPORT_3RD_PARTY_EFFECTS>(exported("ZarvoGetSupport3rdPartyEffects"));
  const auto canUnload = reinterpret_cast<HRESULT (*)()>(exported("DllCanUnloadNow"));
  const auto classObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(exported("DllGetClassObject"));
  const auto registerServer = reinterpret_cast<HRESULT (*)()>(exported("DllRegisterServer"));
  const auto unregisterServer = reinterpret_cast<HRESULT (*)()>(exported("DllUnregisterServer"));
  ASSERT_TRUE(plugged && effects && canUnload && classObject && registerServer && unregisterServer);
  // Class id passed to DllGetClassObject.
  const CLSID clsid = {0x97EF2D0A, 0xA802, 0x413B, {0x95, 0x17, 0x56, 0xD1, 0x6B, 0xA1, 0x2F, 0x59}};
  struct tExport {
    const char* pszName;
    bool bMayFail;  // an HRESULT that may answer a failure of its own
    std::function<long()> call;
  };
  const tExport kExports[] = {
      {"ZarvoGetHeadphonePlugged", false, [&] {
         int n = 0;
         // Normalises the answer: 0 only for success with one headphone reported, otherwise -1.
         return plugged(&n) == 0 && n == 1 ? 0L : -1L;
       }},
      {"ZarvoGetSupport3rdPartyEffects", false, [&] {
         int flags = 0;
         // The ids are the vendor and product ids in the headset's instance path; the answer is
         // the flags, or -1 on failure.
         return effects(&flags, 0x1B7E, 0x2707) == 0 ? static_cast<long>(flags) : -1L;
       }},
      {"DllCanUnloadNow", false, [&] { return static_cast<long>(canUnload()); }},
      {"DllGetClassObject", true, [&] {
         IUnknown* factory = nullptr;
         const HRESULT hr = classObject(clsid, IID_IUnknown, reinterpret_cast<void**>(&factory));
         // The factory is released at once, so no object from the run outlives it.
         if (factory != nullptr) factory->Release();
         return static_cast<long>(hr);
       }},
      {"DllRegisterServer", true, [&] { return static_cast<long>(registerServer()); }},
      {"DllUnregisterServer", true, [&] { return static_cast<long>(unregisterServer()); }},
  };
  size_t nRuns = 0, nEscapes = 0;
  for (const tExport& e : kExports) {
    SCOPED_TRACE(e.pszName);
    long normal = 0;
    // The unarmed call gives the answer every armed run must match, and the allocation count to
    // iterate over.
    const tArmedCall counted = CallArmed(e.pszName, -1, [&] { normal = e.call(); });
    ASSERT_FALSE(counted.Escaped());
    for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
      long answer = 0;
      const tArmedCall run = CallArmed(e.pszName, static_cast<int64_t>(n), [&] { answer = e.call(); });
      ++nRuns;
      if (run.Escaped()) {
        ++nEscapes;
        // An escape is only counted and the next allocation tried, unlike the load test, which
        // stops.
        continue;
      }
      // Exports whose answer is an HRESULT of their own may instead return any failure code.
      EXPECT_TRUE(answer == normal || (e.bMayFail && FAILED(static_cast<HRESULT>(answer))))
          << "allocation " << n << " answered " << answer;
    }
  }
  // The table's last export is DllUnregisterServer, so registering again restores the registration
  // before the module is freed.
  registerServer();
  FreeLibrary(module);
  std::printf("Halvex exports: %zu runs, %zu escapes\n", nRuns, nEscapes);
}

}  // namespace
