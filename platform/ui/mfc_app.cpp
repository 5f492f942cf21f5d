// The MFC application: one object per process (or per test), its message loop, and the program's
// run from InitInstance to the exit code.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include <afxdisp.h>
#include <afxwin.h>
#include "platform/base/wide_string.h"
#include "platform/com/library.h"
#include "platform/ui/window_system.h"

namespace {

CWinApp* g_pApp = nullptr;
// The module state's count of live OLE objects.
std::atomic<LONG> g_nOleObjects{0};

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

// The name, cut to the application name's buffer.
static void CopyAppName(std::u16string_view name, WCHAR (&szName)[260]) {
  const size_t n = name.size() < 259 ? name.size() : 259;
  name.copy(szName, n);
  szName[n] = 0;
}

// Whether the address lies in the program's own image, the loader's first object.
static bool InProgramImage(const void* pAddress) {
  struct tSearch {
    uintptr_t address;
    bool bFound;
  } search{reinterpret_cast<uintptr_t>(pAddress), false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<tSearch*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && s->address >= start && s->address < start + segment.p_memsz) s->bFound = true;
        }
        return 1;
      },
      &search);
  return search.bFound;
}

// The module whose image holds the object: a library's application object is that library's; one
// outside every image (a test's, on the heap) the program's. Null when the loader cannot say (it
// has no memory left).
static HMODULE ModuleContaining(const void* pAddress) {
  Dl_info info{};
  if (dladdr(pAddress, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0 || InProgramImage(pAddress)) {
    return GetModuleHandleW(nullptr);
  }
  return GetModuleOfAddress(pAddress);
}

// "Halvex" for ...\libHalvex.so, the library Halvex.dll is here; "ostrak" for ...\ostrak.
static void CopyModuleBaseName(HMODULE module, WCHAR (&szName)[260]) {
  WCHAR path[1024];
  const DWORD n = GetModuleFileNameW(module, path, 1024);
  std::u16string_view name(path, n < 1024 ? n : 0);  // a view: nothing to allocate
  if (const size_t slash = name.find_last_of(u"\\/"); slash != name.npos) name.remove_prefix(slash + 1);
  const bool bLibrary = name.size() > 3 && name.ends_with(u".so");
  if (const size_t dot = name.find_last_of(u'.'); dot != name.npos) name = name.substr(0, dot);
  if (bLibrary && name.starts_with(u"lib")) name.remove_prefix(3);
  CopyAppName(name, szName);
}

CWinApp::CWinApp(LPCWSTR lpszAppName) {
  if (g_pApp != nullptr) {  // MFC asserts the same
    std::fprintf(stderr, "CWinApp: a second application object\n");
    std::abort();
  }
  g_pApp = this;
  m_hInstance = ModuleContaining(this);
  // A library whose application cannot find its own module cannot load its resources: its
  // loading fails, as a DllMain answering FALSE makes it fail.
  if (m_hInstance == nullptr) {
    ReportModuleInitializationFailure();
    m_hInstance = GetModuleHandleW(nullptr);
  }
  if (lpszAppName != nullptr) {
    CopyAppName(lpszAppName, szAppName);
  } else {
    CopyModuleBaseName(m_hInstance, szAppName);
  }
  m_pszAppName = szAppName;
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

int CWinApp::Run() {
  while (GetMessageW(&m_msgCur, nullptr, 0, 0) > 0) {
    TranslateMessage(&m_msgCur);
    DispatchMessageW(&m_msgCur);
  }
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_pApp; }

HINSTANCE AfxGetInstanceHandle() { return g_pApp != nullptr ? g_pApp->m_hInstance : GetModuleHandleW(nullptr); }

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxMessageBox(LPCWSTR lpszText, UINT nType) {
  return MessageBoxW(nullptr, lpszText, g_pApp != nullptr ? g_pApp->m_pszAppName : nullptr, nType);
}

LPCWSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
  // One class per style, named as MFC names them, in the thread's own buffer as MFC keeps it;
  // registered once per process.
  static thread_local WCHAR name[128];
  WideFormat(name, sizeof name, u"Afx:%u:%Iu:%Iu:%Iu", nClassStyle, reinterpret_cast<uintptr_t>(hCursor),
             reinterpret_cast<uintptr_t>(hbrBackground), reinterpret_cast<uintptr_t>(hIcon));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = nClassStyle;
  wc.lpfnWndProc = &CWnd::AfxWndProc;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hIcon = hIcon;
  wc.hCursor = hCursor;
  wc.hbrBackground = hbrBackground;
  wc.lpszClassName = name;
  // ERROR_CLASS_ALREADY_EXISTS after the first time; a class that could not be registered makes
  // the window's creation fail.
  RegisterClassExW(&wc);
  return name;
}

int AfxWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  CWinApp* pApp = AfxGetApp();
  if (pApp == nullptr) return -1;
  BOOL bStarted = FALSE;
  try {
    bStarted = pApp->InitInstance();
  } catch (const std::bad_alloc&) {
    NoteFrameCaughtException();
    bStarted = FALSE;  // a start the class library had no memory for has failed
  }
  if (!bStarted) {
    if (pApp->m_pMainWnd != nullptr) pApp->m_pMainWnd->DestroyWindow();
    return pApp->ExitInstance();
  }
  return pApp->Run();
}

void AfxOleLockApp() { ++g_nOleObjects; }

void AfxOleUnlockApp() { --g_nOleObjects; }

BOOL AfxOleCanExitApp() { return g_nOleObjects.load() == 0 ? TRUE : FALSE; }

HRESULT AfxDllCanUnloadNow() { return AfxOleCanExitApp() ? S_OK : S_FALSE; }
