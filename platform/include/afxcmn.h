// The MFC wrappers of the common controls the pages use: track bars and list views.
#pragma once

#include <afxwin.h>

// Holds no state of its own: each call is a track-bar message to m_hWnd, which must already be
// bound to a control.
class CSliderCtrl : public CWnd {
 public:
  // MAKELPARAM packs the minimum and maximum into 16-bit halves, so values outside that range are
  // cut; SetRangeMin and SetRangeMax pass each value whole.
  void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE) { SendMessage(TBM_SETRANGE, bRedraw, MAKELPARAM(nMin, nMax)); }
  void SetRangeMin(int nMin, BOOL bRedraw = FALSE) { SendMessage(TBM_SETRANGEMIN, bRedraw, nMin); }
  void SetRangeMax(int nMax, BOOL bRedraw = FALSE) { SendMessage(TBM_SETRANGEMAX, bRedraw, nMax); }
  int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
  // Always asks the control to redraw.
  void SetPos(int nPos) { SendMessage(TBM_SETPOS, TRUE, nPos); }
};

class CListCtrl : public CWnd {
 public:
  // A mask (wParam) of 0 applies dwNewStyle to every extended style; the return value is the
  // previous style.
  DWORD SetExtendedStyle(DWORD dwNewStyle) {
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(dwNewStyle)));
  }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  int InsertItem(int nItem, LPCWSTR lpszItem);
  BOOL SetItemState(int nItem, UINT nState, UINT nMask);
  UINT GetItemState(int nItem, UINT nMask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), static_cast<LPARAM>(nMask)));
  }
  // The check box is the state image: 1 unchecked, 2 checked.
  BOOL SetCheck(int nItem, BOOL fCheck = TRUE) {
    // INDEXTOSTATEIMAGEMASK moves the index into bits 12 to 15, so checking sets 0x2000 and
    // unchecking sets 0x1000.
    return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(fCheck ? 2u : 1u), LVIS_STATEIMAGEMASK);
  }
  BOOL GetCheck(int nItem) const {
    // Shifting right by 12 recovers the state-image index; an item with index 0 (no check box) or
    // 1 reads as unchecked.
    return static_cast<BOOL>((GetItemState(nItem, LVIS_STATEIMAGEMASK) >> 12) == 2);
  }
  // Into a buffer of nLen characters, terminated; the text's length.
  int GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const;
  // An nStart of -1 searches from the first item; the result is the item's index, or -1 when no
  // item matches.
  int FindItem(LVFINDINFOW* pFindInfo, int nStart = -1) const {
    return static_cast<int>(SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(nStart), reinterpret_cast<LPARAM>(pFindInfo)));
  }
};
