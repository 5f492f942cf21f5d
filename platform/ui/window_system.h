// Inside the window area: the per-thread queues and the window table that timers, menus, dialogs
// and the notification area build on.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <winuser.h>

struct tTimer {
  HWND hWnd;
  UINT_PTR nId;
  UINT nPeriod;
  uint64_t qwDue;  // on the test clock, in milliseconds
};

// One thread's queue: posted messages and the timers of its windows, under one lock. A quit is a
// flag, as on Windows, so posting it needs no memory; it comes after every posted message.
struct tQueue {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<MSG> messages;
  std::vector<tTimer> timers;
  bool bQuit = false;
  int nQuitCode = 0;
};

// The calling thread's queue, made at its first use; null when there was no memory to make it.
std::shared_ptr<tQueue> CurrentThreadQueue();
// The queue of the window's thread; null for an unknown window or another program's.
std::shared_ptr<tQueue> WindowQueue(HWND hWnd);
// Whether the window exists and belongs to the calling thread.
bool IsWindowOfThisThread(HWND hWnd);
// The window's children, in the order they were made.
std::vector<HWND> ChildWindows(HWND hWnd);
// Calls the window's procedure directly (a sent message); the window must be the calling thread's.
LRESULT CallWindowProcOf(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// timers.cpp: the clock, and WM_TIMER for a due timer that matches the filter (queue lock held).
uint64_t TestClockNow();
bool TakeDueTimer(tQueue& queue, LPMSG lpMsg, HWND hWnd, UINT wMin, UINT wMax, bool bRemove);
void RemoveWindowTimers(tQueue& queue, HWND hWnd);  // queue lock held
// Queues that hold timers, so a clock step wakes their threads.
void WakeTimerQueues();

// user.cpp: the user's next click in a tracked menu and next button in a modal dialog.
bool TakeUserMenuChoice(UINT_PTR* pnId);
bool TakeUserDialogButton(int* pnId);
// Runs the test's dialog handler on the dialog; false when there is none.
bool RunUserDialogHandler(HWND hDlg, UINT nTemplateId);

// dialogs.cpp: a dialog window from its template, top-level or (a property sheet's page) a child;
// dialog units to pixels.
HWND CreateDialogWindow(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam, bool bChild);
int PixelsX(int du);
int PixelsY(int du);

// mfc_window.cpp: counts an exception the class library's frame caught (SimTakeFrameCaughtExceptions).
void NoteFrameCaughtException();

// controls.cpp: the predefined classes "Static", "Button" and the dialog class, registered once;
// false while one could not be registered for lack of memory (the next call tries again).
constexpr const WCHAR* kDialogClassName = u"#32770";
bool RegisterSystemClasses();
