// Test-facing control of the window area: other programs' windows, the clock of the timers, the
// user's part in menus and dialogs, and records of what the program asked of the shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <commctrl.h>
#include <shellapi.h>
#include <unknwn.h>
#include <winuser.h>
#include "platform/base/wide_string.h"

// --- windows and messages ---
// A window of another program (the configuration program, say): found by class and title,
// pumped by nobody here; everything posted to it is recorded.
HWND SimCreateForeignWindow(LPCWSTR pszClass, LPCWSTR pszTitle);
void SimDestroyForeignWindow(HWND hWnd);
// The next count window creations of this process fail (ERROR_NOT_ENOUGH_MEMORY), as when the
// process is out of window handles.
void SimFailWindowCreations(int count);

struct tSimPostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// What was posted to a foreign window since the last call, oldest first.
std::vector<tSimPostedMessage> SimTakePostedMessages(HWND hWnd);

// A window's children, in the order they were made.
std::vector<HWND> SimChildWindows(HWND hWnd);

// ShowWindow and SetForegroundWindow calls since the last call, oldest first.
struct tSimWindowCall {
  std::string call;  // "ShowWindow" or "SetForegroundWindow"
  HWND hWnd;
  int nArg;  // ShowWindow's command
};
std::vector<tSimWindowCall> SimTakeWindowCalls();

// Dispatches what the calling thread's queue holds (due timers included) until it is empty or
// WM_QUIT is next, which stays; the count dispatched.
int SimPumpMessages();
// Empties the calling thread's queue, WM_QUIT included.
void SimDiscardMessages();
// Exceptions the class library's frame caught (in a window procedure or the application's start)
// since the last call: each is a handler that could not finish.
int SimTakeFrameCaughtExceptions();

// --- the timers' clock ---
// Milliseconds since the process started, moved only by the tests.
void SimAdvanceClock(DWORD dwMilliseconds);

// --- the user ---
// The choice the user makes in the next popup menu tracked in this process: an item's id, or
// kSimClickOutside. Without one, the user presses Escape.
constexpr UINT_PTR kSimClickOutside = 0;
void SimQueueMenuChoice(UINT_PTR nId);
void SimSetCursorPos(int x, int y);

struct tSimMenuItem {
  UINT uFlags;
  UINT_PTR nId;
  WideString text;
};
struct tSimTrackedMenu {
  HWND hOwner;
  UINT uFlags;
  int x;
  int y;
  bool bOwnerForeground;  // when the menu opened
  std::vector<tSimMenuItem> items;
  UINT_PTR nChosen;  // 0: none
  bool bLeftOpen;    // a click outside did not close it, its owner not being in the foreground
};
// Menus tracked since the last call, oldest first.
std::vector<tSimTrackedMenu> SimTakeTrackedMenus();
// Menus made and not destroyed in this process.
size_t SimOpenMenuCount();

// The button the user presses in the next modal dialog of this process (a control id; IDOK...).
void SimQueueDialogButton(int nId);
struct tSimShownDialog {
  UINT nTemplateId;
  WideString title;
  std::vector<WideString> texts;  // of its controls, in template order
  INT_PTR nResult;
};
// Dialogs run modally since the last call, oldest first.
std::vector<tSimShownDialog> SimTakeShownDialogs();
// Forgets the menu choices and dialog buttons not yet used, and the dialog handler (a test's end).
void SimClearUserActions();
// Plays the user in every modal dialog of this process: called once the dialog is shown and its
// queue is empty, with the dialog and its template id. What it leaves undone is taken from the
// queued buttons.
void SimSetDialogHandler(std::function<void(HWND hDlg, UINT nTemplateId)> handler);

// The user on a control of the calling thread; FALSE when the control is hidden or disabled (or
// not of that kind). A click on an auto check box toggles it, on an auto radio button checks it
// and clears its siblings, then the parent hears BN_CLICKED.
BOOL SimClickButton(HWND hWnd);
// Drags a track bar's thumb (WM_HSCROLL or WM_VSCROLL while it moves, NM_RELEASEDCAPTURE when the
// mouse lets go) or, bMouse false, moves it with the keyboard (no NM_RELEASEDCAPTURE).
BOOL SimMoveTrackBar(HWND hWnd, int nPos, bool bMouse = true);
// Chooses a combo box's item: CBN_SELCHANGE.
BOOL SimSelectComboItem(HWND hWnd, int nIndex);
// Clicks a list view item's check box, or selects the item: LVN_ITEMCHANGED.
BOOL SimClickListItemCheck(HWND hWnd, int nItem);
BOOL SimSelectListItem(HWND hWnd, int nItem);

// What kind of control a window is.
enum tSimControlKind { kSimOtherWindow, kSimStatic, kSimButton, kSimEdit, kSimComboBox, kSimTrackBar, kSimListView };
tSimControlKind SimControlKind(HWND hWnd);

struct tSimMessageBox {
  HWND hOwner;
  WideString text;
  WideString caption;
  UINT uType;
};
// Message boxes shown since the last call, oldest first.
std::vector<tSimMessageBox> SimTakeMessageBoxes();

// The window and its controls as data, for people: class, id, text, style, position in pixels
// and dialog units, and each control's value; JSON text.
std::string SimDescribeWindow(HWND hWnd);

// --- the sound control panel's property sheet ---
// An endpoint's property sheet as the sound control panel builds it: it creates an extension by
// class id, hands it the endpoint's parameters in AddPages, keeps the pages it accepts, shows them
// on request (this thread) and, on closing, destroys its pages and releases the extension.
struct tSimSheetPage {
  HPROPSHEETPAGE hPage;  // until the sheet closes
  UINT nTemplateId;
  WideString title;
  bool bAccepted;
};
class CSimPropertySheet {
 public:
  // nRefusePage: the page AddPages offers that the host refuses, counted from 1 (0: none).
  CSimPropertySheet(LPCWSTR pszEndpointId, struct IPropertyStore* pFxStore, int nRefusePage = 0);
  ~CSimPropertySheet();
  CSimPropertySheet(const CSimPropertySheet&) = delete;
  CSimPropertySheet& operator=(const CSimPropertySheet&) = delete;

  // Creates the extension and calls its AddPages; the result of AddPages, or of the creation.
  HRESULT Open(REFCLSID clsid);
  // Pages the extension offered, in order, accepted or refused.
  const std::vector<tSimSheetPage>& Offered() const { return offered; }
  // The accepted pages' titles, in order.
  std::vector<WideString> PageTitles() const;
  // The user shows an accepted page (made at its first showing, WM_INITDIALOG then); its window.
  // Null while the sheet takes no input (a modal dialog of its pages runs).
  HWND ShowPage(size_t nAcceptedIndex);
  HWND PageWindow(size_t nAcceptedIndex) const;
  // The user closes the sheet: destroys the page windows and the pages, then releases the
  // extension. FALSE, and nothing done, while the sheet takes no input.
  BOOL Close();

 private:
  void Destroy();
  bool TakesInput() const;
  static BOOL AddPage(HPROPSHEETPAGE hPage, LPARAM lParam);
  WideString endpointId;
  struct IPropertyStore* pStore;
  int nRefuse;
  void* pParams;  // the AudioFXExtensionParams handed to AddPages
  struct IUnknown* pExtension = nullptr;
  HWND hSheet = nullptr;
  std::vector<tSimSheetPage> offered;
  std::vector<HWND> pageWindows;  // per accepted page; null until shown
};
// Property sheet pages made and not destroyed in this process.
size_t SimPropertySheetPageCount();
// The nth next CreatePropertySheetPageW of this process, counted from 1, fails
// (ERROR_NOT_ENOUGH_MEMORY), as when the process is out of memory; 0 fails none.
void SimFailPropertySheetPageCreation(int nCreation);

// --- resources ---
// The icon resource id an icon handle was loaded from; 0 for anything else.
UINT SimIconResourceId(HICON hIcon);

// --- the shell ---
// The notification area is one for the machine (every process of the test's scope sees it).
struct tSimNotifyIcon {
  int nProcessId;
  HWND hWnd;
  UINT uID;
  UINT uCallbackMessage;
  UINT nIconResourceId;  // SimIconResourceId of its icon
  WideString tip;
};
// The icons of live processes, in the order they were added.
std::vector<tSimNotifyIcon> SimNotifyIcons();
// The user acts on an icon of this process: its window gets the callback message with the icon
// id in wParam and the mouse message in lParam. FALSE when there is no such icon.
BOOL SimNotifyIconMouse(HWND hWnd, UINT uID, UINT uMouseMessage);
// Forgets every icon of the scope (a test's start).
void SimClearNotifyIcons();

struct tSimProgramStart {
  WideString verb;  // empty: the default
  WideString file;
  WideString parameters;
  WideString directory;
  int nShowCmd;
  bool bStarted;  // false: the file did not exist
};
// ShellExecuteW calls since the last call, oldest first.
std::vector<tSimProgramStart> SimTakeProgramStarts();
