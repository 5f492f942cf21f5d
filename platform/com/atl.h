// An ATL-like in-process server: the module with its object map and registry scripts, the
// class factory, and the reference-counted object wrapper.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/typelib.h"

typedef HRESULT (*PFN_ATL_CREATE_INSTANCE)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// One registry script of the module, as a resource id and its text.
struct tAtlRegistryScript {
  UINT nResourceId;
  const char* pszScript;
};

// One class of the module: its creator and the script its update-registry hook runs.
struct tAtlObjectEntry {
  const CLSID* pclsid;
  PFN_ATL_CREATE_INSTANCE pfnCreateInstance;
  UINT nRegistryScript;
};

class CAtlDllModule {
 public:
  // pAnchor is any address inside the module (its own path is %MODULE% in the scripts).
  // pTypeLib, when given, is registered after the classes and unregistered before them.
  CAtlDllModule(const tAtlObjectEntry* pEntries, size_t nEntries, const tAtlRegistryScript* pScripts, size_t nScripts,
                const GUID& appId, UINT nAppIdScript, const void* pAnchor, const tTypeLibResource* pTypeLib = nullptr);

  LONG Lock() { return ++nLocks; }
  LONG Unlock() { return --nLocks; }
  LONG GetLockCount() const { return nLocks.load(); }

  // The module's four exports. Memory that runs out gives E_OUTOFMEMORY, never an exception.
  HRESULT DllCanUnloadNow() { return nLocks.load() == 0 ? S_OK : S_FALSE; }
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
  HRESULT DllRegisterServer();    // the AppID script, every class's script, the type library
  HRESULT DllUnregisterServer();  // the reverse

  // Runs one script of the module with %MODULE% and %APPID% replaced.
  HRESULT UpdateRegistryFromResource(UINT nResourceId, BOOL bRegister);

 private:
  HRESULT RegisterTypeLib();

  const tAtlObjectEntry* pEntries;
  size_t nEntries;
  const tAtlRegistryScript* pScripts;
  size_t nScripts;
  GUID appId;
  UINT nAppIdScript;
  const void* pAnchor;
  const tTypeLibResource* pTypeLib;
  std::atomic<LONG> nLocks{0};
};

// A class T of the module made into a COM object: T derives from its interfaces and answers
// FindInterface(riid) with the matching interface pointer of itself, or null.
template <class T>
class CComObject final : public T {
 public:
  template <class... Args>
  explicit CComObject(CAtlDllModule* pOwner, Args&&... args) : T(std::forward<Args>(args)...), pModule(pOwner) {
    pModule->Lock();
  }
  ~CComObject() override { pModule->Unlock(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = T::FindInterface(riid);
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++nRefs; }
  ULONG Release() override {
    ULONG n = --nRefs;
    if (n == 0) {
      // What must end while the object is still whole (a callback another thread may be making
      // into it) ends in FinalRelease, before the destructors run.
      if constexpr (requires(T& t) { t.FinalRelease(); }) T::FinalRelease();
      delete this;
    }
    return n;
  }

  // The creator of the object map: a new object, handed out through riid.
  static HRESULT CreateInstance(CAtlDllModule* pOwner, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) CComObject<T>(pOwner);
    if (object == nullptr) return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

 private:
  CAtlDllModule* pModule;
  std::atomic<ULONG> nRefs{0};
};
