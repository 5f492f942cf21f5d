// A stand-in for the two outside page extensions Halvex chains: one module answering both class
// ids, each with a behaviour a test chooses. It records the calls made on it and counts its live
// objects, so a test sees what was chained and that everything was let go.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include <shlobj.h>
#include "cpl/tests/test_page_extension.h"
#include "platform/ui/resource_section.h"

namespace {

const CLSID kClsidA = {0x98C3BC48, 0xDE51, 0x451E, {0x91, 0x5D, 0xD1, 0xE3, 0x19, 0x2C, 0xF7, 0xF5}};
const CLSID kClsidB = {0xDC5AAA98, 0xA04A, 0x4F73, {0x86, 0x6B, 0x65, 0xE3, 0xFD, 0x8D, 0xD2, 0xE5}};

// Each extension has its own state: the behaviour a test chose and the count of its live objects.
// A test reads both through the exported functions.
struct tExtensionState {
  int nBehaviour = kTestExtNormal;
  std::atomic<int> nLive{0};
};
tExtensionState g_state[2];
std::mutex g_logLock;
std::string g_log;

// The log is the test's record, not the extension's work: a call it has no memory to record is
// left out of it.
void Log(int which, const char* call) {
  std::lock_guard<std::mutex> guard(g_logLock);
  try {
    g_log += which == 0 ? "A:" : "B:";
    g_log += call;
    g_log += ';';
  } catch (const std::bad_alloc&) {
  }
}

HINSTANCE ThisModule() {
  Dl_info info{};
  // dladdr finds the file that holds this code. dlopen with RTLD_NOLOAD returns the handle of the
  // already loaded module without loading it again, and dlclose drops the extra reference that
  // call took. The handle then serves as the module instance for the page template.
  dladdr(reinterpret_cast<const void*>(&ThisModule), &info);
  void* module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  dlclose(module);
  return static_cast<HINSTANCE>(module);
}

INT_PTR PageProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class CTestExtension final : public IShellExtInit, public IShellPropSheetExt {
 public:
  explicit CTestExtension(int nWhich) : which(nWhich) { ++g_state[which].nLive; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The behaviour is read once, so one call answers consistently even if a test changes it
    // concurrently.
    const int behaviour = g_state[which].nBehaviour;
    // IUnknown and IDispatch both return the IShellExtInit pointer, and are left out of the log.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IShellExtInit*>(this);
    } else if (riid == IID_IShellExtInit) {
      Log(which, "QueryInterface(IShellExtInit)");
      if (behaviour != kTestExtNoInit) *ppv = static_cast<IShellExtInit*>(this);
    } else if (riid == IID_IShellPropSheetExt) {
      Log(which, "QueryInterface(IShellPropSheetExt)");
      if (behaviour != kTestExtNoPropSheet) *ppv = static_cast<IShellPropSheetExt*>(this);
    }
    if (*ppv == nullptr) return E_NOINTERFACE;
    // Only a successful query adds a reference, on top of the one held by the caller.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++nRefs; }
  ULONG Release() override {
    const ULONG n = --nRefs;
    if (n == 0) {
      --g_state[which].nLive;
      delete this;
    }
    return n;
  }
  HRESULT Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY__*) override {
    Log(which, "Initialize");
    return S_OK;
  }
  HRESULT AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override {
    Log(which, "AddPages");
    // The failing behaviour returns before any page is created, so there is nothing to destroy.
    if (g_state[which].nBehaviour == kTestExtFailing) return E_ACCESSDENIED;
    const auto* params = reinterpret_cast<const AudioFXExtensionParams*>(lParam);
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof psp;
    psp.hInstance = ThisModule();
    // Extension 0 uses template kTestExtTemplateA and extension 1 the next id, so each page shows
    // its own caption.
    psp.pszTemplate = MAKEINTRESOURCEW(kTestExtTemplateA + which);
    psp.pfnDlgProc = PageProc;
    HPROPSHEETPAGE page = CreatePropertySheetPageW(&psp);
    if (page == nullptr) return E_OUTOFMEMORY;
    // A page that the callback refuses is destroyed here, since it has no owner.
    if (!pfnAddPage(page, params->AddPageParam)) DestroyPropertySheetPage(page);
    return S_OK;
  }
  HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

 private:
  ~CTestExtension() = default;
  int which;
  // The count starts at 1 for the creator. CreateInstance releases that reference after querying,
  // so a refused interface deletes the object at once and lowers nLive.
  std::atomic<ULONG> nRefs{1};
};

class CFactory final : public IClassFactory {
 public:
  explicit CFactory(int nWhich) : which(nWhich) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // The factories are static objects with module lifetime, so their reference counts are constant
  // and never delete anything.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    Log(which, riid == IID_IDispatch ? "Create(IDispatch)" : riid == IID_IUnknown ? "Create(IUnknown)" : "Create(other)");
    auto* object = new (std::nothrow) CTestExtension(which);
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  int which;
};
CFactory g_factories[2] = {CFactory(0), CFactory(1)};

const tSimDialogItem kItems[] = {{u"Static", u"An outside page", -1, 7, 7, 100, 10, WS_VISIBLE}};
const tSimDialogTemplate kPageA = {DS_SETFONT | WS_CHILD | WS_CAPTION, 200, 100, u"Outside A", u"MS Shell Dlg", 8, 1, kItems};
const tSimDialogTemplate kPageB = {DS_SETFONT | WS_CHILD | WS_CAPTION, 200, 100, u"Outside B", u"MS Shell Dlg", 8, 1, kItems};
const tSimResource kResources[] = {
    {SIM_RT_DIALOG, kTestExtTemplateA, &kPageA, sizeof kPageA},
    {SIM_RT_DIALOG, kTestExtTemplateA + 1, &kPageB, sizeof kPageB},
};

}  // namespace

SIM_DEFINE_RESOURCE_SECTION(kResources);

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Each known class id maps to its extension index, and any other id is refused.
  const int which = rclsid == kClsidA ? 0 : rclsid == kClsidB ? 1 : -1;
  if (which < 0) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factories[which].QueryInterface(riid, ppv);
}

// S_FALSE keeps the module loaded, so the behaviours, live counts and log persist from one test to
// the next.
TEST_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

TEST_EXPORT void TestExtSetBehaviour(int nWhich, int nBehaviour) { g_state[nWhich].nBehaviour = nBehaviour; }
TEST_EXPORT int TestExtLiveObjects(int nWhich) { return g_state[nWhich].nLive.load(); }
TEST_EXPORT size_t TestExtTakeLog(char* pBuffer, size_t cbBuffer) {
  std::lock_guard<std::mutex> guard(g_logLock);
  // At most cbBuffer - 1 characters are copied, plus the terminator, so cbBuffer must be at least
  // 1. A 10-character log taken into 8 bytes returns 7, and the other 3 are lost because the whole
  // log is cleared.
  const size_t n = g_log.size() < cbBuffer ? g_log.size() : cbBuffer - 1;
  g_log.copy(pBuffer, n);
  pBuffer[n] = 0;
  g_log.clear();
  return n;
}
