/*
 * Implements a COM runtime inside the process: each thread keeps its own apartment count, and a
 * process-wide class table holds system classes with creator functions and the in-process server
 * modules loaded so far. CoCreateInstance first checks the calling thread's apartment and then
 * looks for a registered system class, which can be marked unavailable. Any other class goes
 * through FindInprocServer and LoadLibraryW, and the module's DllGetClassObject is asked for a
 * class factory. Loaded modules are recorded by path under the table's mutex and are never freed
 * here. Task memory is plain malloc and free, and each allocation is counted for the thread.
 */
#include <oaidl.h>
#include "platform/com/com.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/out_of_memory.h"
#include "platform/base/thread_counts.h"
#include "platform/com/inproc_server.h"
#include "platform/com/library.h"
#include "platform/com/sim.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// nInits counts successful initialisations not yet matched by CoUninitialize; dwModel holds the
// model bit of the first one and means something only while nInits is above zero.
struct tApartment {
  int nInits = 0;
  DWORD dwModel = 0;
};
// Per thread, so initialising one thread does not let another thread create objects.
thread_local tApartment t_apartment;

struct GuidLess {
  // A byte-wise comparison, which gives std::map the strict ordering it needs for GUID keys.
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct tSystemClass {
  PFN_SYSTEM_CLASS_CREATE pfnCreate = nullptr;
  // When false, CoCreateInstance answers REGDB_E_CLASSNOTREG while the creator stays registered.
  bool bAvailable = true;
};

// The process's class table: the system's classes, and the in-process servers loaded so far
// (each stays loaded for the life of the process, as COM keeps them until it is told to free them).
struct tClassTable {
  std::mutex lock;
  std::map<GUID, tSystemClass, GuidLess> systemClasses;
  std::map<std::u16string, HMODULE> servers;
};
tClassTable& Classes() {
  // Built on first use; C++ makes the initialisation of a function-local static safe to race.
  static tClassTable table;
  return table;
}

typedef HRESULT (*PFN_DLL_GET_CLASS_OBJECT)(REFCLSID, REFIID, LPVOID*);

// The class's server module, loaded on first use; E_OUTOFMEMORY when memory runs out finding it.
HRESULT FindServerModule(REFCLSID rclsid, HMODULE* pModule) {
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    std::u16string path;
    // The registry is read before the lock is taken; only the table lookup and the load are
    // serialised.
    HRESULT hr = FindInprocServer(rclsid, &path);
    if (FAILED(hr)) return hr;
    // The lock is held across LoadLibraryW, so two threads asking for the same path load it only
    // once. Paths are compared as exact strings, so two spellings of one file get two entries.
    std::lock_guard<std::mutex> guard(Classes().lock);
    auto found = Classes().servers.find(path);
    if (found != Classes().servers.end()) {
      *pModule = found->second;
      return S_OK;
    }
    // The table's entry first: a module is never loaded that the table could not keep.
    auto slot = Classes().servers.emplace(path, nullptr).first;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
      // The empty slot is removed, so a later call tries the load again.
      Classes().servers.erase(slot);
      return OutOfMemoryOr(CO_E_DLLNOTFOUND);
    }
    slot->second = module;
    *pModule = module;
    return S_OK;
  });
}

HRESULT GetServerClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  HMODULE module = nullptr;
  HRESULT hr = FindServerModule(rclsid, &module);
  if (FAILED(hr)) return hr;
  auto getClassObject = reinterpret_cast<PFN_DLL_GET_CLASS_OBJECT>(GetProcAddress(module, "DllGetClassObject"));
  // A module that lacks the export gives CO_E_ERRORINDLL; otherwise whatever DllGetClassObject
  // returns is passed through.
  if (getClassObject == nullptr) return CO_E_ERRORINDLL;
  return getClassObject(rclsid, riid, ppv);
}

}  // namespace

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD dwCoInit) {
  // Only the apartment bit is kept (multithreaded is zero). For example, APARTMENTTHREADED gives
  // S_OK with a count of 1, the same again gives S_FALSE with 2, and MULTITHREADED then gives
  // RPC_E_CHANGED_MODE and leaves the count at 2.
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_apartment.nInits > 0) {
    if (t_apartment.dwModel != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.nInits;
    return S_FALSE;
  }
  t_apartment.dwModel = model;
  t_apartment.nInits = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Extra calls at zero do nothing; once the count is back at zero, the next CoInitializeEx may
  // pick either model.
  if (t_apartment.nInits > 0) --t_apartment.nInits;
}

void CoRegisterSystemClass(REFCLSID rclsid, PFN_SYSTEM_CLASS_CREATE pfnCreate) {
  std::lock_guard<std::mutex> guard(Classes().lock);
  // operator[] adds an available entry for a new class id; registering again replaces only the
  // creator and keeps the availability flag.
  Classes().systemClasses[rclsid].pfnCreate = pfnCreate;
}

void SimSetSystemClassAvailable(REFCLSID rclsid, bool bAvailable) {
  std::lock_guard<std::mutex> guard(Classes().lock);
  auto found = Classes().systemClasses.find(rclsid);
  // Only classes already registered are affected; an unknown id is ignored.
  if (found != Classes().systemClasses.end()) found->second.bAvailable = bAvailable;
}

bool SimIsApartmentInitialized() { return t_apartment.nInits > 0; }
int SimApartmentInitCount() { return t_apartment.nInits; }

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Creation needs an apartment on the calling thread, whichever way the class is found.
  if (t_apartment.nInits == 0) return CO_E_NOTINITIALIZED;
  PFN_SYSTEM_CLASS_CREATE pfnSystem = nullptr;
  bool bSystemClass = false;
  {
    std::lock_guard<std::mutex> guard(Classes().lock);
    auto found = Classes().systemClasses.find(rclsid);
    if (found != Classes().systemClasses.end()) {
      bSystemClass = true;
      // The creator is copied out so that it runs after the lock is released; a creator may then
      // create objects or register classes itself without deadlock.
      if (found->second.bAvailable) pfnSystem = found->second.pfnCreate;
    }
  }
  // A known system class never falls through to the registry, even when it is unavailable.
  if (bSystemClass) {
    if (pfnSystem == nullptr) return REGDB_E_CLASSNOTREG;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return pfnSystem(riid, ppv);
  }
  // Only the registry path looks at dwClsContext: CLSCTX_LOCAL_SERVER alone (0x4) fails here,
  // while CLSCTX_ALL (0x17) includes the in-process bit 0x1.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetServerClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // The factory reference from DllGetClassObject is given back whether or not CreateInstance
  // succeeded.
  factory->Release();
  return hr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  CountThreadAllocation();
  // A zero-byte request allocates one byte, so a successful call never returns null and its
  // pointer can go to CoTaskMemFree.
  return std::malloc(cb != 0 ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
