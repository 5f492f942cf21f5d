#include "tray/ostrak_app.h"

#include <new>

#include <commctrl.h>
#include <synchapi.h>

namespace {

constexpr const WCHAR* kSingleInstanceMutex = u"Drelm SystemTray";

}  // namespace

BEGIN_MESSAGE_MAP(COstrakApp, CWinAppEx)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

COstrakApp::COstrakApp() : CWinAppEx(TRUE) {}

COstrakApp::~COstrakApp() {
  delete pTrayWnd;
  pTrayWnd = nullptr;
  // The mutex is held for the process's life: its end is the only release.
  if (hMutex != nullptr) CloseHandle(hMutex);
  FreeLevelReaders();
}

BOOL COstrakApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinAppEx::InitInstance();
  AfxEnableControlContainer();

  hMutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(hMutex);
    hMutex = nullptr;
    return FALSE;
  }
  pTrayWnd = new (std::nothrow) COstrakDlg;
  // Without its window and icon the program has no menu and nothing would end its message loop:
  // the start fails and lets go of what it took, the mutex included, so a later start can run.
  if (pTrayWnd == nullptr || !pTrayWnd->CreateTrayWindow()) {
    delete pTrayWnd;
    pTrayWnd = nullptr;
    if (hMutex != nullptr) CloseHandle(hMutex);
    hMutex = nullptr;
    return FALSE;
  }
  m_pMainWnd = pTrayWnd;
  return TRUE;
}
