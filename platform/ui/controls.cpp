// The predefined window classes (static text, buttons, edit boxes, combo boxes, the dialog class)
// and the common controls (track bars, list views). Each control keeps its state for its own
// thread. As on Windows, a state set from code notifies the parent only where the platform does:
// a list view's item state does, a check box, track bar position or combo selection does not.
// What the user does to a control (ui/sim.h) notifies as the user's action would.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <commctrl.h>
#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

// One list view row; state holds LVIS_* bits, including the state-image bits where image 1 reads
// as unchecked and 2 as checked.
struct tListItem {
  WideString text;
  UINT state = 0;
};

// One record for every kind of control; each handler uses only its own kind's fields. A new combo
// box has no selection, and a new track bar spans 0 to 100 at position 0.
struct tControl {
  int nCheck = 0;                  // buttons
  HBITMAP hImage = nullptr;        // static pictures
  std::vector<WideString> strings;  // combo boxes
  int nSelection = CB_ERR;
  int nMin = 0, nMax = 100, nPos = 0;  // track bars
  DWORD dwExStyle = 0;                 // list views
  std::vector<tListItem> items;
};

// The mutex guards only the map; a tControl's contents are used without it by the window's own
// thread.
struct tControlTable {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<tControl>> controls;
};
tControlTable& Controls() {
  static CLasting<tControlTable> table;
  return *table;
}

// The control's state, made with its window (WM_CREATE fails without memory for it); only the
// owning thread uses it.
bool MakeControl(HWND hWnd) {
  // The lock is held across the allocation; false becomes -1 at WM_CREATE in ControlProc, failing
  // the window's creation.
  std::lock_guard<std::mutex> guard(Controls().lock);
  return ReturnOnOutOfMemory(false, [&] {
    Controls().controls[hWnd] = std::make_shared<tControl>();
    return true;
  });
}

// A shared_ptr keeps the state alive while a handler runs even if a message it sends destroys the
// window and WM_NCDESTROY erases the entry. Null for windows without state.
std::shared_ptr<tControl> ControlOf(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Controls().lock);
  auto found = Controls().controls.find(hWnd);
  return found != Controls().controls.end() ? found->second : nullptr;
}

// What every control does with the messages it does not know; its state goes with its window.
LRESULT ControlDefault(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> guard(Controls().lock);
    Controls().controls.erase(hWnd);
  }
  return DefWindowProcW(hWnd, Msg, wParam, lParam);
}

DWORD StyleOf(HWND hWnd) { return static_cast<DWORD>(GetWindowLongPtrW(hWnd, GWL_STYLE)); }

// A control's window procedure: its state made at WM_CREATE, then the handler of its kind.
template <LRESULT (*Handle)(HWND, tControl*, UINT, WPARAM, LPARAM)>
LRESULT ControlProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg == WM_CREATE) return MakeControl(hWnd) ? 0 : -1;
  auto control = ControlOf(hWnd);
  // Messages before WM_CREATE, or after the state was erased, get only the default handling.
  if (control == nullptr) return ControlDefault(hWnd, Msg, wParam, lParam);
  return Handle(hWnd, control.get(), Msg, wParam, lParam);
}

LRESULT ButtonMessage(HWND hWnd, tControl* control, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case BM_GETCHECK: return control->nCheck;
    // wParam is stored unchecked and nothing is sent to the parent; only SimClickButton sends
    // BN_CLICKED.
    case BM_SETCHECK: control->nCheck = static_cast<int>(wParam); return 0;
    case BM_SETSTYLE:
      // Replaces the low 16 bits, where the button type lives, and keeps the window style bits:
      // style 0x50000003 with wParam 0x2 becomes 0x50000002.
      SetWindowLongPtrW(hWnd, GWL_STYLE, static_cast<LONG_PTR>((StyleOf(hWnd) & ~0xFFFFu) | (wParam & 0xFFFF)));
      return 0;
    default: return ControlDefault(hWnd, Msg, wParam, lParam);
  }
}

LRESULT StaticMessage(HWND hWnd, tControl* control, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case STM_SETIMAGE: {
      // Any other image type returns 0 and leaves the stored handle alone; nothing here deletes
      // either bitmap.
      if (wParam != IMAGE_BITMAP) return 0;
      HBITMAP previous = control->hImage;
      control->hImage = reinterpret_cast<HBITMAP>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(control->hImage);
    default: return ControlDefault(hWnd, Msg, wParam, lParam);
  }
}

LRESULT ComboMessage(HWND hWnd, tControl* control, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const int nCount = static_cast<int>(control->strings.size());
  const int index = static_cast<int>(wParam);
  switch (Msg) {
    case CB_ADDSTRING:
      return ReturnOnOutOfMemory(LRESULT{CB_ERRSPACE}, [&]() -> LRESULT {
        control->strings.emplace_back(lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        // Strings are appended unsorted and the new index is the count before the append: a box of
        // two strings returns 2. A null lParam adds an empty string.
        return nCount;
      });
    case CB_GETCOUNT: return nCount;
    case CB_GETCURSEL: return control->nSelection;
    case CB_SETCURSEL:
      // Any index outside the list, -1 included, clears the selection and returns CB_ERR.
      control->nSelection = index >= 0 && index < nCount ? index : CB_ERR;
      return control->nSelection;
    case CB_GETLBTEXTLEN: return index >= 0 && index < nCount ? static_cast<LRESULT>(control->strings[index].size()) : CB_ERR;
    case CB_GETLBTEXT: {
      if (index < 0 || index >= nCount || lParam == 0) return CB_ERR;
      const WideString& text = control->strings[index];
      // No buffer size is passed: the caller's buffer must hold the text plus a terminator, and
      // the result is the length without it.
      std::copy(text.begin(), text.end(), reinterpret_cast<LPWSTR>(lParam));
      reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
    case CB_RESETCONTENT:
      control->strings.clear();
      control->nSelection = CB_ERR;
      return 0;
    default: return ControlDefault(hWnd, Msg, wParam, lParam);
  }
}

LRESULT TrackBarMessage(HWND hWnd, tControl* control, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Bounds the position by nMin and the larger of nMin and nMax, which keeps std::clamp's bounds
  // in order: min 10 with max 5 pins the position to 10.
  auto clamp = [&] { control->nPos = std::clamp(control->nPos, control->nMin, std::max(control->nMin, control->nMax)); };
  switch (Msg) {
    case TBM_GETPOS: return control->nPos;
    case TBM_GETRANGEMIN: return control->nMin;
    case TBM_GETRANGEMAX: return control->nMax;
    case TBM_SETPOS: control->nPos = static_cast<int>(lParam); clamp(); return 0;
    case TBM_SETRANGE:
      // Both halves are sign-extended through SHORT: MAKELPARAM(-5, 20) gives a range of -5 to 20.
      control->nMin = static_cast<SHORT>(LOWORD(lParam));
      control->nMax = static_cast<SHORT>(HIWORD(lParam));
      clamp();
      return 0;
    case TBM_SETRANGEMIN: control->nMin = static_cast<int>(lParam); clamp(); return 0;
    case TBM_SETRANGEMAX: control->nMax = static_cast<int>(lParam); clamp(); return 0;
    default: return ControlDefault(hWnd, Msg, wParam, lParam);
  }
}

void NotifyParent(HWND hWnd, NMHDR* pHeader) {
  // Filled here so callers set only the code; idFrom also goes as wParam. Without a parent nothing
  // is sent, and the parent's answer is dropped.
  pHeader->hwndFrom = hWnd;
  pHeader->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hWnd));
  HWND hParent = GetParent(hWnd);
  if (hParent != nullptr) SendMessageW(hParent, WM_NOTIFY, pHeader->idFrom, reinterpret_cast<LPARAM>(pHeader));
}

// Changes one item's state and tells the parent, as every change of an item's state does.
void ChangeItemState(HWND hWnd, int iItem, UINT state, UINT mask) {
  auto control = ControlOf(hWnd);
  // Windows without state and indexes outside the list are ignored.
  if (control == nullptr || iItem < 0 || iItem >= static_cast<int>(control->items.size())) return;
  UINT& current = control->items[iItem].state;
  const UINT old = current;
  // Only masked bits change: current 0x3 with state 0 and mask LVIS_SELECTED (0x2) becomes 0x1. An
  // unchanged state sends nothing.
  current = (current & ~mask) | (state & mask);
  if (current == old) return;
  NMLISTVIEW nm{};
  nm.iItem = iItem;
  nm.uNewState = current;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.hdr.code = LVN_ITEMCHANGED;
  NotifyParent(hWnd, &nm.hdr);
}

LRESULT SetListItemState(HWND hWnd, tControl* control, int iItem, const LVITEMW* pItem) {
  if (pItem == nullptr) return FALSE;
  const int nCount = static_cast<int>(control->items.size());
  // Any negative index stands for every item; only a null item or an index past the end returns
  // FALSE.
  if (iItem >= nCount) return FALSE;
  // One selected item at most in a single-selection list: the others lose it first.
  if ((pItem->stateMask & pItem->state & LVIS_SELECTED) != 0 && (StyleOf(hWnd) & LVS_SINGLESEL) != 0) {
    // Each deselection sends its own LVN_ITEMCHANGED before the target item's change.
    for (int i = 0; i < nCount; ++i) {
      if (i != iItem) ChangeItemState(hWnd, i, 0, LVIS_SELECTED);
    }
  }
  // A negative index covers every item (three items: 0 to 2), any other just the one given.
  for (int i = iItem < 0 ? 0 : iItem; i < (iItem < 0 ? nCount : iItem + 1); ++i) {
    ChangeItemState(hWnd, i, pItem->state, pItem->stateMask);
  }
  return TRUE;
}

LRESULT ListViewMessage(HWND hWnd, tControl* control, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const int nCount = static_cast<int>(control->items.size());
  const int index = static_cast<int>(wParam);
  switch (Msg) {
    case LVM_GETITEMCOUNT: return nCount;
    case LVM_DELETEALLITEMS: control->items.clear(); return TRUE;
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return control->dwExStyle;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = control->dwExStyle;
      // A zero wParam affects every bit: wParam 0 with lParam LVS_EX_CHECKBOXES sets that bit and
      // clears the rest. The old style is returned.
      const DWORD mask = wParam != 0 ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
      control->dwExStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      // Check boxes arrive unchecked on every item.
      if ((control->dwExStyle & ~old & LVS_EX_CHECKBOXES) != 0) {
        // Only when the bit turns on; turning check boxes off leaves the items' state-image bits
        // as they are.
        for (tListItem& item : control->items) item.state = (item.state & ~LVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(1);
      }
      return old;
    }
    case LVM_INSERTITEMW: {
      const auto* pItem = reinterpret_cast<const LVITEMW*>(lParam);
      if (pItem == nullptr || pItem->iItem < 0) return -1;
      // An index past the end appends: with three items, iItem 10 inserts at 3 and returns 3.
      // Inserting sends no notification.
      const int at = std::min(pItem->iItem, nCount);
      return ReturnOnOutOfMemory(LRESULT{-1}, [&]() -> LRESULT {
        tListItem item;
        if ((pItem->mask & LVIF_TEXT) != 0 && pItem->pszText != nullptr) item.text = pItem->pszText;
        if ((pItem->mask & LVIF_STATE) != 0) item.state = pItem->state & pItem->stateMask;
        // With check boxes on, an item given no state image starts unchecked, image 1.
        if ((control->dwExStyle & LVS_EX_CHECKBOXES) != 0 && (item.state & LVIS_STATEIMAGEMASK) == 0) {
          item.state |= INDEXTOSTATEIMAGEMASK(1);
        }
        control->items.insert(control->items.begin() + at, std::move(item));
        return at;
      });
    }
    case LVM_SETITEMSTATE: return SetListItemState(hWnd, control, index, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMSTATE:
      // lParam is the mask of wanted bits; an index outside the list answers 0.
      return index >= 0 && index < nCount ? control->items[index].state & static_cast<UINT>(lParam) : 0;
    case LVM_GETITEMTEXTW: {
      auto* pItem = reinterpret_cast<LVITEMW*>(lParam);
      if (index < 0 || index >= nCount || pItem == nullptr || pItem->pszText == nullptr || pItem->cchTextMax <= 0) return 0;
      const WideString& text = control->items[index].text;
      // Text is cut to fit with its terminator: cchTextMax 4 and text "abcdef" give "abc" and
      // return 3.
      const int n = std::min(static_cast<int>(text.size()), pItem->cchTextMax - 1);
      std::copy_n(text.begin(), n, pItem->pszText);
      pItem->pszText[n] = 0;
      return n;
    }
    case LVM_FINDITEMW: {
      const auto* pFind = reinterpret_cast<const LVFINDINFOW*>(lParam);
      if (pFind == nullptr || (pFind->flags & LVFI_STRING) == 0 || pFind->psz == nullptr) return -1;
      // Searches forward from the item after wParam, from 0 for -1, to the end without wrapping; a
      // match is a 0 from WideCompareNoCase.
      for (int i = index < 0 ? 0 : index + 1; i < nCount; ++i) {
        if (WideCompareNoCase(control->items[i].text.c_str(), pFind->psz) == 0) return i;
      }
      return -1;
    }
    default: return ControlDefault(hWnd, Msg, wParam, lParam);
  }
}

LRESULT EditMessage(HWND hWnd, tControl*, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return ControlDefault(hWnd, Msg, wParam, lParam);
}

// A window's kind is told by its procedure: IsClass and SimControlKind compare GWLP_WNDPROC with
// these.
constexpr WNDPROC ButtonProc = ControlProc<ButtonMessage>;
constexpr WNDPROC StaticProc = ControlProc<StaticMessage>;
constexpr WNDPROC ComboProc = ControlProc<ComboMessage>;
constexpr WNDPROC TrackBarProc = ControlProc<TrackBarMessage>;
constexpr WNDPROC ListViewProc = ControlProc<ListViewMessage>;
constexpr WNDPROC EditProc = ControlProc<EditMessage>;

// Whether the user can reach the control: it shown and enabled, and every window it lies in
// enabled (a disabled window's children take no input either).
bool UserCanReach(HWND hWnd) {
  if (!IsWindowOfThisThread(hWnd) || !IsWindowVisible(hWnd) || !IsWindowEnabled(hWnd)) return false;
  // Visibility is checked on the control only, enabling on every ancestor as well.
  for (HWND hParent = GetParent(hWnd); hParent != nullptr; hParent = GetParent(hParent)) {
    if (!IsWindowEnabled(hParent)) return false;
  }
  return true;
}

// A window whose procedure was replaced no longer counts as its class.
bool IsClass(HWND hWnd, WNDPROC proc) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hWnd, GWLP_WNDPROC)) == proc; }

void SendCommand(HWND hWnd, WORD wCode) {
  HWND hParent = GetParent(hWnd);
  if (hParent != nullptr) {
    // The id goes in the low word, the notification code in the high word, the control's handle in
    // lParam.
    SendMessageW(hParent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hWnd), wCode), reinterpret_cast<LPARAM>(hWnd));
  }
}

}  // namespace

bool RegisterSystemClasses() {
  // Made again at the next call until every class is there: one that found no memory is missing.
  static std::atomic<bool> bRegistered{false};
  if (bRegistered.load()) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  const struct {
    LPCWSTR name;
    WNDPROC proc;
  } kClasses[] = {{u"Static", StaticProc},         {u"Button", ButtonProc},         {u"Edit", EditProc},
                  {u"ComboBox", ComboProc},        {TRACKBAR_CLASSW, TrackBarProc}, {WC_LISTVIEWW, ListViewProc},
                  {kDialogClassName, DefDlgProcW}};
  bool bAll = true;
  for (const auto& c : kClasses) {
    wc.lpszClassName = c.name;
    wc.lpfnWndProc = c.proc;
    // An existing class counts as registered, so classes kept from a partly failed call, or
    // registered at that moment by another thread, do not fail this one.
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) bAll = false;
  }
  if (bAll) bRegistered.store(true);
  return bAll;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  // dwICC is not read, so every class is registered whatever the flags.
  if (picce == nullptr || picce->dwSize != sizeof *picce) return FALSE;
  return RegisterSystemClasses() ? TRUE : FALSE;
}

// --- the user ---

BOOL SimClickButton(HWND hWnd) {
  // Hidden, disabled, other-thread or non-button windows return FALSE with no effect.
  if (!UserCanReach(hWnd) || !IsClass(hWnd, ButtonProc)) return FALSE;
  const DWORD kind = StyleOf(hWnd) & BS_TYPEMASK;
  if (kind == BS_AUTOCHECKBOX) {
    // Checked becomes unchecked; any other state, BST_INDETERMINATE included, becomes checked.
    SendMessageW(hWnd, BM_SETCHECK, SendMessageW(hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (kind == BS_AUTORADIOBUTTON) {
    // Every other auto radio button under the same parent is unchecked, whatever its group, before
    // this one is checked.
    for (HWND hSibling : ChildWindows(GetParent(hWnd))) {
      if (hSibling != hWnd && IsClass(hSibling, ButtonProc) && (StyleOf(hSibling) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        SendMessageW(hSibling, BM_SETCHECK, BST_UNCHECKED, 0);
      }
    }
    SendMessageW(hWnd, BM_SETCHECK, BST_CHECKED, 0);
  }
  // Sent after the check changed, so the parent reads the new state; other button kinds only send
  // this.
  SendCommand(hWnd, BN_CLICKED);
  return TRUE;
}

BOOL SimMoveTrackBar(HWND hWnd, int nPos, bool bMouse) {
  if (!UserCanReach(hWnd) || !IsClass(hWnd, TrackBarProc)) return FALSE;
  // Set then read back so the scroll messages carry the clamped value: range 0 to 100 with nPos
  // 150 sends 100.
  SendMessageW(hWnd, TBM_SETPOS, TRUE, nPos);
  const int nNow = static_cast<int>(SendMessageW(hWnd, TBM_GETPOS, 0, 0));
  const UINT scroll = (StyleOf(hWnd) & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL;
  HWND hParent = GetParent(hWnd);
  auto sendScroll = [&](WORD code) {
    SendMessageW(hParent, scroll, MAKEWPARAM(code, static_cast<WORD>(nNow)), reinterpret_cast<LPARAM>(hWnd));
  };
  if (bMouse) {
    sendScroll(TB_THUMBTRACK);
    NMHDR released{nullptr, 0, NM_RELEASEDCAPTURE};
    NotifyParent(hWnd, &released);
    sendScroll(TB_THUMBPOSITION);
  } else {
    // A key press sends TB_LINEDOWN whichever way the position moved.
    sendScroll(TB_LINEDOWN);
  }
  sendScroll(TB_ENDTRACK);
  return TRUE;
}

BOOL SimSelectComboItem(HWND hWnd, int nIndex) {
  if (!UserCanReach(hWnd) || !IsClass(hWnd, ComboProc)) return FALSE;
  // An out-of-range index fails without CBN_SELCHANGE, though CB_SETCURSEL has already cleared the
  // selection; an already selected item still notifies.
  if (SendMessageW(hWnd, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0) == CB_ERR) return FALSE;
  SendCommand(hWnd, CBN_SELCHANGE);
  return TRUE;
}

BOOL SimClickListItemCheck(HWND hWnd, int nItem) {
  if (!UserCanReach(hWnd) || !IsClass(hWnd, ListViewProc)) return FALSE;
  const UINT image = static_cast<UINT>(SendMessageW(hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), LVIS_STATEIMAGEMASK));
  if (image == 0) return FALSE;  // no check box there
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  // Checked (image 2) becomes 1, anything else 2; LVM_SETITEMSTATE then sends LVN_ITEMCHANGED.
  item.state = INDEXTOSTATEIMAGEMASK(image == INDEXTOSTATEIMAGEMASK(2) ? 1u : 2u);
  return static_cast<BOOL>(SendMessageW(hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

BOOL SimSelectListItem(HWND hWnd, int nItem) {
  if (!UserCanReach(hWnd) || !IsClass(hWnd, ListViewProc)) return FALSE;
  // Checked here because LVM_SETITEMSTATE would take a negative index as every item.
  if (nItem < 0 || nItem >= static_cast<int>(SendMessageW(hWnd, LVM_GETITEMCOUNT, 0, 0))) return FALSE;
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // A single-selection list drops the others' selection first; focus on other items is left as it
  // is.
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  return static_cast<BOOL>(SendMessageW(hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

tSimControlKind SimControlKind(HWND hWnd) {
  const auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hWnd, GWLP_WNDPROC));
  if (proc == StaticProc) return kSimStatic;
  if (proc == ButtonProc) return kSimButton;
  if (proc == EditProc) return kSimEdit;
  if (proc == ComboProc) return kSimComboBox;
  if (proc == TrackBarProc) return kSimTrackBar;
  if (proc == ListViewProc) return kSimListView;
  // Dialog windows and any unknown class land here.
  return kSimOtherWindow;
}
