// Dialogs from templates, and the modal loop. The loop pumps every message of the thread; when
// the queue is empty it is the user's turn, and the test has queued the button they press.
#include <new>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/ui/resource_section.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

// A modal dialog running on this thread, on its loop's stack; the one it runs inside below it.
struct tModalState {
  HWND hDlg = nullptr;
  bool bEnded = false;
  INT_PTR nResult = 0;
  tModalState* pOuter = nullptr;
};
thread_local tModalState* t_pModal = nullptr;

struct tShownDialogs {
  std::mutex lock;
  std::vector<tSimShownDialog> shown;
};
tShownDialogs& Shown() {
  static CLasting<tShownDialogs> shown;
  return *shown;
}

WideString WindowText(HWND hWnd) {
  WCHAR text[1024];
  int n = GetWindowTextW(hWnd, text, 1024);
  return WideString(text, static_cast<size_t>(n));
}

}  // namespace

// Dialog units to pixels with "MS Shell Dlg" 8's base units: 6 wide, 13 high.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
int PixelsX(int du) { return du * kBaseUnitX / 4; }
int PixelsY(int du) { return du * kBaseUnitY / 8; }

HWND CreateDialogWindow(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam, bool bChild) {
  if (!IS_INTRESOURCE(lpTemplateName)) {  // templates by name are not served
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const WORD wId = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpTemplateName));
  const tSimResource* resource = FindSimResource(hInstance, SIM_RT_DIALOG, wId);
  if (resource == nullptr || resource->cbData != sizeof(tSimDialogTemplate)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const auto& dialog = *static_cast<const tSimDialogTemplate*>(resource->pData);
  if (!RegisterSystemClasses()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A dialog is a top-level window owned by its parent; a property sheet's page is its child.
  const DWORD dwStyle = bChild ? (dialog.dwStyle & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION)) | WS_CHILD
                               : dialog.dwStyle & ~static_cast<DWORD>(WS_CHILD);
  HWND hDlg = CreateWindowExW(0, kDialogClassName, dialog.pszTitle, dwStyle, 0, 0, PixelsX(dialog.cx),
                              PixelsY(dialog.cy), hWndParent, nullptr, hInstance, nullptr);
  if (hDlg == nullptr) return nullptr;
  SetWindowLongPtrW(hDlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(lpDialogFunc));
  HWND hFirst = nullptr;
  for (UINT i = 0; i < dialog.nItems; ++i) {
    const tSimDialogItem& item = dialog.pItems[i];
    HWND hItem = CreateWindowExW(0, item.pszClass, item.pszText, WS_CHILD | item.dwStyle, PixelsX(item.x),
                                 PixelsY(item.y), PixelsX(item.cx), PixelsY(item.cy), hDlg,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(item.nId)), hInstance, nullptr);
    if (hItem == nullptr) {
      DestroyWindow(hDlg);
      return nullptr;
    }
    if (hFirst == nullptr) hFirst = hItem;
  }
  if (lpDialogFunc != nullptr) lpDialogFunc(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(hFirst), dwInitParam);
  return hDlg;
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  return CreateDialogWindow(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, false);
}

BOOL MapDialogRect(HWND hDlg, RECT* lpRect) {
  if (!IsWindow(hDlg) || lpRect == nullptr) return FALSE;
  *lpRect = {PixelsX(lpRect->left), PixelsY(lpRect->top), PixelsX(lpRect->right), PixelsY(lpRect->bottom)};
  return TRUE;
}

LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto pfnDialog = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
  if (pfnDialog != nullptr && pfnDialog(hDlg, Msg, wParam, lParam) != FALSE) {
    return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
  }
  if (Msg == WM_CLOSE) {  // closing a dialog is its Cancel button
    return CallWindowProcOf(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
  }
  return DefWindowProcW(hDlg, Msg, wParam, lParam);
}

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  tModalState state;
  // The owner is the parent's top-level window (a page's sheet); it takes no input while the
  // dialog runs, and gets it back when the dialog ends.
  HWND hOwner = hWndParent;
  while (hOwner != nullptr && GetParent(hOwner) != nullptr) hOwner = GetParent(hOwner);
  HWND hDlg = CreateDialogParamW(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
  if (hDlg == nullptr) return -1;
  const bool bDisabledOwner = hOwner != nullptr && IsWindowEnabled(hOwner);
  if (bDisabledOwner) EnableWindow(hOwner, FALSE);
  state.hDlg = hDlg;
  state.pOuter = t_pModal;
  t_pModal = &state;
  tSimShownDialog shown{static_cast<UINT>(reinterpret_cast<uintptr_t>(lpTemplateName)), {}, {}, -1};
  // EndDialog may have been called during WM_INITDIALOG already.
  bool bHandled = false;
  while (!state.bEnded) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {  // ends the dialog and stays for the outer loop
        PostQuitMessage(static_cast<int>(msg.wParam));
        EndDialog(hDlg, 0);
        break;
      }
      DispatchMessageW(&msg);
      continue;
    }
    if (!bHandled) {  // the user's turn: the test's handler plays it first
      bHandled = true;
      if (RunUserDialogHandler(hDlg, shown.nTemplateId)) continue;
    }
    int nButton;
    if (!TakeUserDialogButton(&nButton)) {  // nobody to answer: the test gave no user
      SetLastError(ERROR_TIMEOUT);
      state.bEnded = true;
      state.nResult = -1;
      break;
    }
    PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(nButton, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, nButton)));
  }
  t_pModal = state.pOuter;
  if (bDisabledOwner) EnableWindow(hOwner, TRUE);
  // The test's record of the dialog; one there is no memory for is left out.
  try {
    shown.title = WindowText(hDlg);
    shown.nResult = state.nResult;
    for (HWND hItem : ChildWindows(hDlg)) shown.texts.push_back(WindowText(hItem));
    std::lock_guard<std::mutex> guard(Shown().lock);
    Shown().shown.push_back(std::move(shown));
  } catch (const std::bad_alloc&) {
  }
  DestroyWindow(hDlg);
  return state.nResult;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  if (!IsWindow(hDlg)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  for (tModalState* modal = t_pModal; modal != nullptr; modal = modal->pOuter) {
    if (modal->hDlg == hDlg) {
      modal->bEnded = true;
      modal->nResult = nResult;
    }
  }
  ShowWindow(hDlg, SW_HIDE);
  return TRUE;
}

std::vector<tSimShownDialog> SimTakeShownDialogs() {
  std::lock_guard<std::mutex> guard(Shown().lock);
  std::vector<tSimShownDialog> taken;
  taken.swap(Shown().shown);
  return taken;
}
