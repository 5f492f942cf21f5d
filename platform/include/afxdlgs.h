// MFC property pages: a dialog whose window a property sheet makes from the page's description.
#pragma once

#include <afxwin.h>

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT nIDTemplate);
  // The description CreatePropertySheetPageW takes; its lParam is the page object.
  PROPSHEETPAGEW m_psp;

 private:
  // The sheet hands WM_INITDIALOG its copy of the description.
  static INT_PTR AfxPageDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
};
