/*
 * Loads Tamzor once per test at a chosen simulated Windows version and removes it afterwards.
 * CTamzorModule sets the version before loading the library, then frees it and restores 6.1 when
 * destroyed. LoadTamzor keeps the single live module in g_module, and UnloadTamzor drops it and
 * uses dlopen with RTLD_NOLOAD to confirm the shared object is gone. TamzorTest::Load initialises
 * COM, recreates the endpoint, loads the library and fetches the device. TearDown releases them in
 * reverse order.
 */
#include "api/tests/tamzor_fixture.h"

#include <dlfcn.h>

#include <memory>

#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"

namespace {
// Tamzor() dereferences this, so it can only be called between LoadTamzor and UnloadTamzor.
std::unique_ptr<CTamzorModule> g_module;
}

CTamzorModule::CTamzorModule(DWORD dwMajor, DWORD dwMinor) {
  SimSetWindowsVersion(dwMajor, dwMinor);
  module = LoadLibraryW(u"Tamzor.dll");
}

CTamzorModule::~CTamzorModule() {
  if (module != nullptr) FreeLibrary(module);
  SimSetWindowsVersion(6, 1);
}

void* CTamzorModule::Find(const char* pszName) const {
  void* address = reinterpret_cast<void*>(GetProcAddress(module, pszName));
  // Records a non-fatal failure and returns null, so the test keeps running.
  if (address == nullptr) ADD_FAILURE() << "no export " << pszName;
  return address;
}

CTamzorModule& Tamzor() { return *g_module; }

void LoadTamzor(DWORD dwMajor, DWORD dwMinor) {
  g_module = std::make_unique<CTamzorModule>(dwMajor, dwMinor);
  // The assertion returns only from this helper, not from the calling test.
  ASSERT_TRUE(g_module->Loaded());
}

void UnloadTamzor() {
  g_module.reset();
  // RTLD_NOLOAD returns null only when the library is no longer mapped.
  EXPECT_EQ(dlopen(PLATFORM_MODULE_DIR "/libTamzor.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

void TamzorTest::Load(DWORD dwMajor, DWORD dwMinor) {
  // CoUninitialize in TearDown runs only when this call succeeded, which keeps COM's counts
  // balanced.
  bComInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  SimRemoveAllEndpoints();
  ASSERT_EQ(SimAddEndpoint(kTamzorEndpoint, eRender, u"Kexa Headset"), S_OK);
  LoadTamzor(dwMajor, dwMinor);
  IMMDeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            S_OK);
  ASSERT_EQ(enumerator->GetDevice(kTamzorEndpoint, &pDevice), S_OK);
  enumerator->Release();
}

void TamzorTest::TearDown() {
  // Releases the device before the library that supplied it is unloaded.
  SafeRelease(&pDevice);
  UnloadTamzor();
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  if (bComInitialized) CoUninitialize();
}

bool TamzorTest::FxValue(const PROPERTYKEY& key, DWORD* pValue, const WCHAR* pszEndpoint) {
  *pValue = 0;
  return SimGetEndpointDword(pszEndpoint, true, key, pValue);
}

void TamzorTest::SetFx(const PROPERTYKEY& key, DWORD value, const WCHAR* pszEndpoint) {
  ASSERT_EQ(S_OK, SimSetEndpointDword(pszEndpoint, true, key, value));
}
