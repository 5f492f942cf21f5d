/*
 * Emulates an ATL DLL module: DllGetClassObject finds a class in the object map and hands out a
 * factory that holds a module lock for its lifetime, so DllCanUnloadNow answers S_FALSE while
 * factories, objects or LockServer locks remain. Registration runs the AppID script, then each
 * class's script, then the type library, and stops at the first failure. Unregistration goes in
 * reverse, keeps going past failures and returns the first one.
 */
#include "platform/com/atl.h"

#include <cstring>

#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/com/com_object.h"
#include "platform/com/library.h"
#include "platform/com/registrar.h"

namespace {

// The class factory of one class of the module.
class CAtlClassFactory final : public CComSingleInterface<IClassFactory> {
 public:
  CAtlClassFactory(CAtlDllModule* pOwner, PFN_ATL_CREATE_INSTANCE pfn)
      : CComSingleInterface(IID_IClassFactory), pModule(pOwner), pfnCreate(pfn) {
    pModule->Lock();
  }
  ~CAtlClassFactory() override { pModule->Unlock(); }

  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override { return pfnCreate(pUnkOuter, riid, ppv); }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock) {
      pModule->Lock();
    } else {
      pModule->Unlock();
    }
    return S_OK;
  }

 private:
  CAtlDllModule* pModule;
  PFN_ATL_CREATE_INSTANCE pfnCreate;
};

}  // namespace

CAtlDllModule::CAtlDllModule(const tAtlObjectEntry* entries, size_t n, const tAtlRegistryScript* scripts,
                             size_t nScriptCount, const GUID& app, UINT appScript, const void* anchor,
                             const tTypeLibResource* typeLib)
    : pEntries(entries), nEntries(n), pScripts(scripts), nScripts(nScriptCount), appId(app),
      nAppIdScript(appScript), pAnchor(anchor), pTypeLib(typeLib) {}

HRESULT CAtlDllModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < nEntries; ++i) {
    if (*pEntries[i].pclsid != rclsid) continue;
    // The factory keeps this module and the entry's creator; the Release after QueryInterface
    // drops this function's own reference, leaving only what ppv received.
    auto* factory = new (std::nothrow) CAtlClassFactory(this, pEntries[i].pfnCreateInstance);
    if (factory == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CAtlDllModule::UpdateRegistryFromResource(UINT nResourceId, BOOL bRegister) {
  const char* script = nullptr;
  for (size_t i = 0; i < nScripts; ++i) {
    // Without a break, the last entry with a duplicate id is the one used.
    if (pScripts[i].nResourceId == nResourceId) script = pScripts[i].pszScript;
  }
  if (script == nullptr) return E_INVALIDARG;
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    WCHAR path[1024];
    if (GetModuleFileNameW(GetModuleOfAddress(pAnchor), path, 1024) == 0) return OutOfMemoryOr(E_FAIL);
    // %MODULE% becomes the module's path in UTF-8 and %APPID% the braced GUID text that FormatGuid
    // produces.
    tRegistrarReplacements replacements = {{"MODULE", Utf8FromWide(path)}, {"APPID", FormatGuid(appId)}};
    return RunRegistryScript(script, replacements, bRegister);
  });
}

HRESULT CAtlDllModule::RegisterTypeLib() {
  if (pTypeLib == nullptr) return S_OK;
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    WCHAR path[1024];
    if (GetModuleFileNameW(GetModuleOfAddress(pAnchor), path, 1024) == 0) return OutOfMemoryOr(E_FAIL);
    return RegisterTypeLibResource(pTypeLib, path);
  });
}

HRESULT CAtlDllModule::DllRegisterServer() {
  HRESULT hr = UpdateRegistryFromResource(nAppIdScript, TRUE);
  // The loop condition stops at the first failing script, so later classes and the type library
  // are skipped.
  for (size_t i = 0; SUCCEEDED(hr) && i < nEntries; ++i) hr = UpdateRegistryFromResource(pEntries[i].nRegistryScript, TRUE);
  if (SUCCEEDED(hr)) hr = RegisterTypeLib();
  return hr;
}

HRESULT CAtlDllModule::DllUnregisterServer() {
  HRESULT hr = pTypeLib != nullptr ? UnRegisterTypeLibResource(pTypeLib) : S_OK;
  // Counting down with i-- > 0 visits the entries in reverse and does nothing when nEntries is 0.
  for (size_t i = nEntries; i-- > 0;) {
    HRESULT one = UpdateRegistryFromResource(pEntries[i].nRegistryScript, FALSE);
    if (FAILED(one) && SUCCEEDED(hr)) hr = one;
  }
  HRESULT app = UpdateRegistryFromResource(nAppIdScript, FALSE);
  // The type library's or a class script's failure wins over the AppID script's result; otherwise
  // the AppID result is returned.
  return FAILED(hr) ? hr : app;
}
