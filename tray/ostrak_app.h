// Ostrak, the tray monitor: one instance at a time, living in its hidden tray window.
#pragma once

#include <afxwin.h>
#include "tray/ostrak_dlg.h"

class COstrakApp : public CWinAppEx {
 public:
  COstrakApp();
  // The program's end: the tray window, the single-instance mutex and the level readers go.
  ~COstrakApp() override;
  // FALSE, at once, when another instance runs; FALSE, holding nothing, when the tray window cannot
  // be made or the shell has no memory for its icon.
  BOOL InitInstance() override;

  HANDLE hMutex = nullptr;
  COstrakDlg* pTrayWnd = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};
