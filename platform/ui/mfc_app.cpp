// The MFC application: one object per process (or per test), its message loop, and the program's
// run from InitInstance to the exit code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/wide_string.h"
#include "com/library.h"
#include "ui/afxwin.h"

namespace {

CWinApp* g_pApp = nullptr;

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR) {
  if (g_pApp != nullptr) {  // MFC asserts the same
    std::fprintf(stderr, "CWinApp: a second application object\n");
    std::abort();
  }
  g_pApp = this;
  m_hInstance = GetModuleHandleW(nullptr);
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
