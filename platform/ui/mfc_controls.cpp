// MFC's list control wrapper and property pages.
#include <afxcmn.h>
#include <afxdlgs.h>

// Only the text mask is set, so the new item has no image, state or item data; the result is the
// control's answer to LVM_INSERTITEMW, the new item's index or -1.
int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = nItem;
  item.pszText = const_cast<LPWSTR>(lpszItem);
  return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

// LVM_SETITEMSTATE reads only state and stateMask, so bits outside nMask keep their value; an
// nItem of -1 changes every item.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
  LVITEMW item{};
  item.state = nState;
  item.stateMask = nMask;
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

// The text is written into the caller's buffer of nLen characters; the result is the count copied.
int CListCtrl::GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const {
  LVITEMW item{};
  item.iSubItem = nSubItem;
  item.pszText = lpszText;
  item.cchTextMax = nLen;
  return static_cast<int>(SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

// lParam carries this object; the sheet hands its copy of the description to WM_INITDIALOG, where
// AfxPageDlgProc reads it back.
CPropertyPage::CPropertyPage(UINT nIDTemplate) : CDialog(nIDTemplate), m_psp{} {
  m_psp.dwSize = sizeof m_psp;
  m_psp.dwFlags = PSP_DEFAULT;
  m_psp.hInstance = AfxGetResourceHandle();
  m_psp.pszTemplate = MAKEINTRESOURCEW(nIDTemplate);
  m_psp.pfnDlgProc = AfxPageDlgProc;
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

// Messages before WM_INITDIALOG, or one without a description, go to the dialog manager; after it,
// AttachDialog has moved the page onto AfxWndProc.
INT_PTR CPropertyPage::AfxPageDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_INITDIALOG || lParam == 0) return FALSE;
  auto* pPage = reinterpret_cast<CPropertyPage*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
  return AttachDialog(pPage, hDlg, wParam, lParam);
}
