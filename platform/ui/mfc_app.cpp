// The MFC application: one object per process (or per test), its message loop, and the program's
// run from InitInstance to the exit code.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <afxdisp.h>
#include <afxwin.h>
#include "platform/base/wide_string.h"
#include "platform/com/library.h"

namespace {

CWinApp* g_pApp = nullptr;
// The module state's count of live OLE objects.
std::atomic<LONG> g_nOleObjects{0};

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

// The module whose image holds the object: a library's application object is that library's.
static HMODULE ModuleContaining(const void* pAddress) {
  Dl_info info{};
  HMODULE module = nullptr;
  if (dladdr(pAddress, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != 0) {
    module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  }
  if (module == nullptr) return GetModuleHandleW(nullptr);  // the program's own image
  dlclose(module);  // no reference of its own, as on Windows
  return module;
}

// "Halvex" for ...\libHalvex.so, the library Halvex.dll is here; "ostrak" for ...\ostrak.
static WideString ModuleBaseName(HMODULE module) {
  WCHAR path[1024];
  const DWORD n = GetModuleFileNameW(module, path, 1024);
  WideString name(path, n < 1024 ? n : 0);
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != WideString::npos) name = name.substr(slash + 1);
  const bool bLibrary = name.size() > 3 && name.compare(name.size() - 3, 3, u".so") == 0;
  const size_t dot = name.find_last_of(u'.');
  if (dot != WideString::npos) name = name.substr(0, dot);
  if (bLibrary && name.compare(0, 3, u"lib") == 0) name = name.substr(3);
  return name;
}

CWinApp::CWinApp(LPCWSTR lpszAppName) {
  if (g_pApp != nullptr) {  // MFC asserts the same
    std::fprintf(stderr, "CWinApp: a second application object\n");
    std::abort();
  }
  g_pApp = this;
  m_hInstance = ModuleContaining(this);
  appName = lpszAppName != nullptr ? WideString(lpszAppName) : ModuleBaseName(m_hInstance);
  m_pszAppName = appName.c_str();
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
  // One class per style, named as MFC names them; registered once per process.
  static thread_local WideString name;
  name = WideFromUtf8("Afx:" + std::to_string(nClassStyle) + ":" +
                      std::to_string(reinterpret_cast<uintptr_t>(hCursor)) + ":" +
                      std::to_string(reinterpret_cast<uintptr_t>(hbrBackground)) + ":" +
                      std::to_string(reinterpret_cast<uintptr_t>(hIcon)));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = nClassStyle;
  wc.lpfnWndProc = &CWnd::AfxWndProc;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hIcon = hIcon;
  wc.hCursor = hCursor;
  wc.hbrBackground = hbrBackground;
  wc.lpszClassName = name.c_str();
  RegisterClassExW(&wc);  // ERROR_CLASS_ALREADY_EXISTS after the first time
  return name.c_str();
}

int AfxWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  CWinApp* pApp = AfxGetApp();
  if (pApp == nullptr) return -1;
  if (!pApp->InitInstance()) {
    if (pApp->m_pMainWnd != nullptr) pApp->m_pMainWnd->DestroyWindow();
    return pApp->ExitInstance();
  }
  return pApp->Run();
}

void AfxOleLockApp() { ++g_nOleObjects; }

void AfxOleUnlockApp() { --g_nOleObjects; }

BOOL AfxOleCanExitApp() { return g_nOleObjects.load() == 0 ? TRUE : FALSE; }

HRESULT AfxDllCanUnloadNow() { return AfxOleCanExitApp() ? S_OK : S_FALSE; }
