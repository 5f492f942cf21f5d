// MFC dialogs: a template dialog run modally by the dialog manager, its messages routed into the
// dialog object's message map.
#include <afxwin.h>

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

INT_PTR CDialog::DoModal() {
  HWND hParent = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr;
  INT_PTR result = ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), hParent, AfxDlgProc,
                                     reinterpret_cast<LPARAM>(this));
  Detach();
  return result;
}

// The dialog procedure: at WM_INITDIALOG the object attaches and takes the window's procedure
// over; every later message reaches it through AfxWndProc, and the dialog manager's handling
// (which asks this procedure first) is its default.
INT_PTR CDialog::AfxDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  return AttachDialog(reinterpret_cast<CDialog*>(lParam), hDlg, wParam, lParam);
}

BOOL CDialog::AttachDialog(CDialog* pDialog, HWND hDlg, WPARAM wParam, LPARAM lParam) {
  pDialog->Attach(hDlg);
  pDialog->m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hDlg, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  return static_cast<BOOL>(CallWndProc(pDialog, hDlg, WM_INITDIALOG, wParam, lParam));
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  rControl.m_hWnd = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
}

BOOL CDialog::OnCmdMsg(UINT nID, UINT nCode) {
  if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
  CWinApp* pApp = AfxGetApp();
  return nCode == 0 && pApp != nullptr && pApp->OnCmdMsg(nID);
}
