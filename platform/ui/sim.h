// Test-facing control of the window area: other programs' windows, the clock of the timers, the
// user's part in menus and dialogs, and records of what the program asked of the shell.
#pragma once

#include <string>
#include <vector>

#include "base/wide_string.h"
#include "ui/shellapi.h"
#include "ui/winuser.h"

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
// Forgets the menu choices and dialog buttons not yet used (a test's end).
void SimClearUserActions();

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
