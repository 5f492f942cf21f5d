// Windows and message queues. Each window belongs to the thread that made it and each thread has
// one queue; posting only appends to a queue, so it is safe from any thread. Procedures run on
// their window's thread, never under the table's lock.
#include <algorithm>
#include <atomic>
#include <map>
#include <new>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

// One record per handle, held by shared_ptr, so a caller can keep using it after releasing the
// table lock. Its changeable fields are read and written under the table lock.
struct tWindow {
  WideString className;
  WideString title;
  WNDPROC pfnProc = nullptr;
  // A null queue is what PostMessageW, DestroyWindow, IsWindowOfThisThread and
  // SimDestroyForeignWindow test to tell a foreign window from one of this program's.
  std::shared_ptr<tQueue> queue;           // the owning thread's; null for a foreign window
  std::vector<tSimPostedMessage> foreign;  // what was posted to a foreign window
  DWORD dwStyle = 0;
  RECT rect{0, 0, 0, 0};  // in pixels, relative to the parent
  // Set only for WS_CHILD windows; FindWindowW skips any window that has a parent.
  HWND hParent = nullptr;
  // Taken from hMenu for a child window; GetDlgItem and GetDlgCtrlID read it.
  int nId = 0;
  // Set at the start of EndWindow. A second DestroyWindow on the same window then fails, and
  // FirstLiveChild skips the window so the loop over children moves on.
  bool bDestroying = false;
  // GetWindowLongPtrW's values of the other indexes, made with the window as its extra bytes are.
  struct tLong {
    int nIndex;
    LONG_PTR value;
  } longs[4] = {{DWLP_MSGRESULT, 0}, {DWLP_DLGPROC, 0}, {DWLP_USER, 0}, {GWLP_USERDATA, 0}};
  LONG_PTR* FindLong(int nIndex) {
    for (tLong& l : longs) {
      if (l.nIndex == nIndex) return &l.value;
    }
    return nullptr;
  }
};

// Classes, windows, the foreground window and the call record all live under one lock.
struct tWindowTable {
  std::mutex lock;
  std::map<WideString, WNDCLASSEXW> classes;  // by lower-case name
  // Keyed by handle value, so the map's ascending order is the order the windows were made.
  std::map<uintptr_t, std::shared_ptr<tWindow>> windows;
  // Each window takes the current value and the counter moves up by 0x10, so a handle is never
  // handed out twice. Values start above zero, so a null handle is never a key.
  uintptr_t next = 0x10010;
  // Returned by RegisterClassExW and advanced once per successful registration.
  ATOM nextAtom = 0xC000;
  HWND hForeground = nullptr;
  // Filled by ShowWindow and SetForegroundWindow, and emptied by SimTakeWindowCalls.
  std::vector<tSimWindowCall> calls;
};

tWindowTable& Table() {
  static CLasting<tWindowTable> table;
  return *table;
}

// Returns a shared copy of the record, or null for an unknown handle, including null and a removed
// window.
std::shared_ptr<tWindow> FindWindowRecord(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Table().lock);
  auto found = Table().windows.find(reinterpret_cast<uintptr_t>(hWnd));
  return found == Table().windows.end() ? nullptr : found->second;
}

// Throws when the table has no memory for it.
HWND InsertWindow(std::shared_ptr<tWindow> window) {
  // The handle is stored before the counter moves, so if the map insertion throws, `next` is left
  // unchanged.
  std::lock_guard<std::mutex> guard(Table().lock);
  const uintptr_t value = Table().next;
  Table().windows[value] = std::move(window);
  Table().next += 0x10;
  return reinterpret_cast<HWND>(value);
}

// Also clears the foreground window when it is this one, so GetForegroundWindow does not hand back
// the removed handle.
void RemoveWindow(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().windows.erase(reinterpret_cast<uintptr_t>(hWnd));
  if (Table().hForeground == hWnd) Table().hForeground = nullptr;
}

// The test's record of the call; a record there is no memory for is left out, the call is made.
void RecordCall(const char* pszCall, HWND hWnd, int nArg) {
  // Any bad_alloc is caught inside the lock's scope, so the lock is still released and the caller
  // goes on.
  std::lock_guard<std::mutex> guard(Table().lock);
  try {
    Table().calls.push_back({pszCall, hWnd, nArg});
  } catch (const std::bad_alloc&) {
  }
}

// A null window matches every message, thread posts included. A 0..0 filter matches any message;
// otherwise the range is inclusive, so WM_USER + 5..WM_USER + 5 matches that one message only.
bool Matches(const MSG& msg, HWND hWnd, UINT wMin, UINT wMax) {
  if (hWnd != nullptr && msg.hwnd != hWnd) return false;
  if (wMin == 0 && wMax == 0) return true;
  return msg.message >= wMin && msg.message <= wMax;
}

// Takes (or, with bRemove false, copies) the first matching posted message; then the quit, which
// any filter matches; then a due timer.
bool TakeMessage(tQueue& queue, LPMSG lpMsg, HWND hWnd, UINT wMin, UINT wMax, bool bRemove) {
  // Searched in posting order, so among matching messages the oldest wins even when older ones of
  // other kinds are skipped.
  auto found = std::find_if(queue.messages.begin(), queue.messages.end(),
                            [&](const MSG& m) { return Matches(m, hWnd, wMin, wMax); });
  if (found != queue.messages.end()) {
    *lpMsg = *found;
    if (bRemove) queue.messages.erase(found);
    return true;
  }
  // The quit is reached only when no posted message matches; it ignores both the window and the
  // range filter.
  if (queue.bQuit) {
    *lpMsg = {nullptr, WM_QUIT, static_cast<WPARAM>(queue.nQuitCode), 0, static_cast<DWORD>(TestClockNow()), {0, 0}};
    // A peek with PM_NOREMOVE reports the quit but leaves the flag set for GetMessageW.
    if (bRemove) queue.bQuit = false;
    return true;
  }
  // Timers come last, so a due timer never overtakes a posted message or the quit.
  return TakeDueTimer(queue, lpMsg, hWnd, wMin, wMax, bRemove);
}

// The first child not yet being destroyed.
HWND FirstLiveChild(HWND hWnd) {
  // Walks the whole table in handle order, so the oldest live child is destroyed first.
  std::lock_guard<std::mutex> guard(Table().lock);
  for (const auto& [value, window] : Table().windows) {
    if (window->hParent == hWnd && !window->bDestroying) return reinterpret_cast<HWND>(value);
  }
  return nullptr;
}

// The end of a window of this thread: its children first, then WM_DESTROY and WM_NCDESTROY.
void EndWindow(HWND hWnd, tWindow& window) {
  // A child can be made only under a parent of this thread, so DestroyWindow succeeds on each
  // child and marks it. FirstLiveChild then moves past it until no live child is left.
  window.bDestroying = true;
  while (HWND hChild = FirstLiveChild(hWnd)) DestroyWindow(hChild);
  // Both messages go straight to the procedure with no lock held, so it may call back into any of
  // these functions.
  window.pfnProc(hWnd, WM_DESTROY, 0, 0);
  window.pfnProc(hWnd, WM_NCDESTROY, 0, 0);
  {
    // RemoveWindowTimers expects the queue lock to be held. This path runs only for windows that
    // have a queue.
    std::lock_guard<std::mutex> guard(window.queue->lock);
    RemoveWindowTimers(*window.queue, hWnd);
  }
  // The record is removed last, so during WM_DESTROY and WM_NCDESTROY the handle still answers
  // IsWindow and the lookups.
  RemoveWindow(hWnd);
}

// Set by SimFailWindowCreations; each CreateWindowExW uses up one pending failure.
std::atomic<int> g_nCreationFailures{0};

// Decrements only while the count is above zero; a failed exchange reloads `n`, so threads
// creating at once never take more failures than were set.
bool TakeCreationFailure() {
  for (int n = g_nCreationFailures.load(); n > 0;) {
    if (g_nCreationFailures.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Returns FALSE, which is 0 wherever a LONG_PTR or BOOL result is expected.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// Handles grow, so the table's order is the order of making.
std::vector<HWND> ChildWindows(HWND hWnd) {
  // Includes children already being destroyed, unlike FirstLiveChild.
  std::vector<HWND> children;
  std::lock_guard<std::mutex> guard(Table().lock);
  for (const auto& [value, window] : Table().windows) {
    if (window->hParent == hWnd) children.push_back(reinterpret_cast<HWND>(value));
  }
  return children;
}

std::vector<HWND> SimChildWindows(HWND hWnd) { return ChildWindows(hWnd); }

// Each thread keeps its own queue. When making it runs out of memory the pointer stays null, and
// the next call tries again.
std::shared_ptr<tQueue> CurrentThreadQueue() {
  thread_local std::shared_ptr<tQueue> queue;
  if (queue == nullptr) queue = FailOnOutOfMemory(std::shared_ptr<tQueue>(), [] { return std::make_shared<tQueue>(); });
  return queue;
}

std::shared_ptr<tQueue> WindowQueue(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  return window != nullptr ? window->queue : nullptr;
}

bool IsWindowOfThisThread(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  // A foreign window has no queue, so it never counts as this thread's.
  return window != nullptr && window->queue != nullptr && window->queue == CurrentThreadQueue();
}

LRESULT CallWindowProcOf(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr || window->queue != CurrentThreadQueue()) {
    SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  // The procedure runs without the table lock, so it may create, find or destroy windows.
  return window->pfnProc(hWnd, Msg, wParam, lParam);
}

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof *lpwcx || lpwcx->lpszClassName == nullptr ||
      lpwcx->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  return FailOnOutOfMemory(ATOM{0}, [&]() -> ATOM {
    // The key is the lower-cased name, so names differing only in case count as the same class.
    WideString name = WideLowerCase(lpwcx->lpszClassName);
    if (Table().classes.count(name) != 0) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
    Table().classes[name] = *lpwcx;
    // The post-increment returns the current atom and moves the counter on for the next class.
    return Table().nextAtom++;
  });
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (lpClassName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(Table().lock);
  return FailOnOutOfMemory(FALSE, [&] {
    // An existing window keeps the procedure it copied at creation, so unregistering affects only
    // later creations.
    return Table().classes.erase(WideLowerCase(lpClassName)) != 0 ? TRUE : Fail(ERROR_CANNOT_FIND_WND_CLASS);
  });
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  // Pending failures come before any check, so even a valid request fails with
  // ERROR_NOT_ENOUGH_MEMORY.
  if (TakeCreationFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // This check keeps every child on its parent's thread, which EndWindow relies on when it
  // destroys the children.
  if ((dwStyle & WS_CHILD) != 0 && !IsWindowOfThisThread(hWndParent)) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  std::shared_ptr<tWindow> window;
  // The record is built and inserted inside one out-of-memory guard; any allocation failure makes
  // the result null and nothing is inserted.
  const HWND hWnd = FailOnOutOfMemory(HWND{nullptr}, [&]() -> HWND {
    window = std::make_shared<tWindow>();
    if ((dwStyle & WS_CHILD) != 0) {
      window->hParent = hWndParent;
      window->nId = static_cast<int>(reinterpret_cast<intptr_t>(hMenu));
    }
    {
      std::lock_guard<std::mutex> guard(Table().lock);
      // A null class name is treated as not found.
      auto found = lpClassName != nullptr ? Table().classes.find(WideLowerCase(lpClassName)) : Table().classes.end();
      if (found == Table().classes.end()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
      }
      // The name is stored as given; only the lookup key is lower-cased.
      window->className = lpClassName;
      window->pfnProc = found->second.lpfnWndProc;
    }
    window->title = lpWindowName != nullptr ? lpWindowName : u"";
    window->dwStyle = dwStyle;
    window->rect = {X, Y, X + nWidth, Y + nHeight};
    window->queue = CurrentThreadQueue();
    if (window->queue == nullptr) return nullptr;
    // The window is inserted before WM_CREATE, so the procedure can already use its handle.
    return InsertWindow(window);
  });
  if (hWnd == nullptr) return nullptr;
  // The fields follow CREATESTRUCTW's declared order; lpCreateParams receives lpParam.
  CREATESTRUCTW create{lpParam, hInstance, hMenu,   hWndParent,  nHeight,    nWidth,
                       Y,       X,         static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
  // A window whose WM_CREATE answers -1 is destroyed, WM_DESTROY included, as Windows does.
  if (window->pfnProc(hWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    EndWindow(hWnd, *window);
    return nullptr;
  }
  return hWnd;
}

BOOL DestroyWindow(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  // A window already being destroyed reports an invalid handle, so a call made again from its own
  // WM_DESTROY fails.
  if (window == nullptr || window->queue == nullptr || window->bDestroying) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Only the owning thread may destroy a window; other threads get ERROR_ACCESS_DENIED.
  if (window->queue != CurrentThreadQueue()) return Fail(ERROR_ACCESS_DENIED);
  EndWindow(hWnd, *window);
  return TRUE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  // The only message with any effect here is WM_CLOSE; everything answers 0.
  if (Msg == WM_CLOSE) DestroyWindow(hWnd);
  return 0;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {  // compares in place: takes no memory
  // Only top-level windows are searched, in handle order, so the oldest match is returned.
  std::lock_guard<std::mutex> guard(Table().lock);
  for (const auto& [value, window] : Table().windows) {
    if (window->hParent != nullptr) continue;
    if (lpClassName != nullptr && WideCompareNoCase(window->className.c_str(), lpClassName) != 0) continue;
    if (lpWindowName != nullptr && WideCompareNoCase(window->title.c_str(), lpWindowName) != 0) continue;
    return reinterpret_cast<HWND>(value);
  }
  return nullptr;
}

BOOL IsWindow(HWND hWnd) { return FindWindowRecord(hWnd) != nullptr; }

HWND GetParent(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  return window != nullptr ? window->hParent : nullptr;
}

// Looks only at direct children of the given window; with duplicate IDs, the first one made wins.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  std::lock_guard<std::mutex> guard(Table().lock);
  for (const auto& [value, window] : Table().windows) {
    if (window->hParent == hDlg && window->nId == nIDDlgItem) return reinterpret_cast<HWND>(value);
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  return window != nullptr ? window->nId : 0;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr || lpString == nullptr || nMaxCount <= 0) {
    SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  // The text is cut to leave room for the terminator. For a 5-character title and nMaxCount 4,
  // three characters are copied and 3 is returned.
  int n = std::min(static_cast<int>(window->title.size()), nMaxCount - 1);
  std::copy_n(window->title.data(), n, lpString);
  lpString[n] = 0;
  return n;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> guard(Table().lock);
  return FailOnOutOfMemory(FALSE, [&] {
    window->title = lpString != nullptr ? lpString : u"";
    return TRUE;
  });
}

// The procedure and style come from their own fields; other indexes go to the four slots.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  auto window = FindWindowRecord(hWnd);
  // A failure returns 0, which looks like a stored 0; only the last error tells the two apart.
  if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> guard(Table().lock);
  if (nIndex == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(window->pfnProc);
  if (nIndex == GWL_STYLE) return static_cast<LONG_PTR>(window->dwStyle);
  const LONG_PTR* value = window->FindLong(nIndex);
  if (value == nullptr) return Fail(ERROR_INVALID_INDEX);
  return *value;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> guard(Table().lock);
  if (nIndex == GWLP_WNDPROC) {
    // A null procedure is refused, since later calls would go through it.
    if (dwNewLong == 0) return Fail(ERROR_INVALID_PARAMETER);
    LONG_PTR previous = reinterpret_cast<LONG_PTR>(window->pfnProc);
    // Changes this window only; the class keeps its registered procedure.
    window->pfnProc = reinterpret_cast<WNDPROC>(dwNewLong);
    return previous;
  }
  if (nIndex == GWL_STYLE) {
    LONG_PTR previous = static_cast<LONG_PTR>(window->dwStyle);
    window->dwStyle = static_cast<DWORD>(dwNewLong);
    return previous;
  }
  LONG_PTR* value = window->FindLong(nIndex);
  if (value == nullptr) return Fail(ERROR_INVALID_INDEX);
  const LONG_PTR previous = *value;
  *value = dwNewLong;
  return previous;
}

// A null procedure gives 0 instead of a call.
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc != nullptr ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Recorded before the change, even when the window is already in that state.
  RecordCall("ShowWindow", hWnd, nCmdShow);
  std::lock_guard<std::mutex> guard(Table().lock);
  const BOOL bWasVisible = (window->dwStyle & WS_VISIBLE) != 0;
  // Every command except SW_HIDE shows the window; the result is the visibility before the change.
  if (nCmdShow == SW_HIDE) {
    window->dwStyle &= ~static_cast<DWORD>(WS_VISIBLE);
  } else {
    window->dwStyle |= WS_VISIBLE;
  }
  return bWasVisible;
}

// Sent, not queued: the procedure is called at once and only on the owner's thread; from another
// thread the result is 0 and the last error is set.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcOf(hWnd, Msg, wParam, lParam);
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> guard(Table().lock);
  // Returns whether the window was disabled before the change, not whether the call succeeded.
  const BOOL bWasDisabled = (window->dwStyle & WS_DISABLED) != 0;
  if (bEnable) {
    window->dwStyle &= ~static_cast<DWORD>(WS_DISABLED);
  } else {
    window->dwStyle |= WS_DISABLED;
  }
  return bWasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(Table().lock);
  return (window->dwStyle & WS_DISABLED) == 0;
}

// The insert-after window is ignored. A move keeps the size, then a resize keeps the new corner:
// {10,10,110,60} moved to (0,0) with cx 50 and cy 20 becomes {0,0,50,20}.
BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> guard(Table().lock);
  RECT& r = window->rect;
  if ((uFlags & SWP_NOMOVE) == 0) r = {X, Y, X + (r.right - r.left), Y + (r.bottom - r.top)};
  if ((uFlags & SWP_NOSIZE) == 0) r = {r.left, r.top, r.left + cx, r.top + cy};
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  // Position and size are always both applied; the repaint flag is ignored.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER);
}

BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  auto window = FindWindowRecord(hWnd);
  // A null output pointer is also reported as an invalid window handle.
  if (window == nullptr || lpRect == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> guard(Table().lock);
  *lpRect = window->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, RECT* lpRect) {
  RECT r;
  // The client area is the window's whole size placed at the origin; no frame is taken off.
  if (!GetWindowRect(hWnd, &r)) return FALSE;
  *lpRect = {0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL IsWindowVisible(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(Table().lock);
  return (window->dwStyle & WS_VISIBLE) != 0;
}

BOOL SetForegroundWindow(HWND hWnd) {
  // Foreign windows can also be made foreground; only an unknown handle fails.
  if (!IsWindow(hWnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  RecordCall("SetForegroundWindow", hWnd, 0);
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().hForeground = hWnd;
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().hForeground;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<tQueue> queue;
  // Posted with a null hwnd, so DispatchMessageW later ignores the message.
  if (hWnd == nullptr) {
    queue = CurrentThreadQueue();
  } else {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto found = Table().windows.find(reinterpret_cast<uintptr_t>(hWnd));
    if (found == Table().windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // A foreign window's list is appended to under the table lock; no thread is woken.
    if (found->second->queue == nullptr) {
      return FailOnOutOfMemory(FALSE, [&] {
        found->second->foreign.push_back({Msg, wParam, lParam});
        return TRUE;
      });
    }
    // The table lock ends with this block, before the queue lock is taken, so the two are never
    // held together.
    queue = found->second->queue;
  }
  // The calling thread's queue could not be made.
  if (queue == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(queue->lock);
  if (!FailOnOutOfMemory(false, [&] {
        queue->messages.push_back({hWnd, Msg, wParam, lParam, static_cast<DWORD>(TestClockNow()), {0, 0}});
        return true;
      })) {
    return FALSE;
  }
  // Wakes a GetMessageW waiting on the owning thread, whose predicate then finds the new message.
  queue->posted.notify_all();
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  std::shared_ptr<tQueue> queue = CurrentThreadQueue();
  if (queue == nullptr) return;
  std::lock_guard<std::mutex> guard(queue->lock);
  // Only a flag and a code are stored, so quitting twice yields one WM_QUIT carrying the latest
  // code.
  queue->bQuit = true;
  queue->nQuitCode = nExitCode;
  queue->posted.notify_all();
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // An unknown filter window gives -1, not FALSE, so loops that test `> 0` stop instead of
  // treating it as a quit.
  if (hWnd != nullptr && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  std::shared_ptr<tQueue> queue = CurrentThreadQueue();
  if (queue == nullptr) return -1;
  std::unique_lock<std::mutex> guard(queue->lock);
  // The predicate runs under the queue lock on every wake, so a post made between the check and
  // the wait is not lost; clock steps wake the queue through WakeTimerQueues.
  queue->posted.wait(guard, [&] { return TakeMessage(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true); });
  // FALSE only for WM_QUIT, which is how message loops end.
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<tQueue> queue = CurrentThreadQueue();
  if (queue == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(queue->lock);
  // Never waits; PM_REMOVE alone decides whether the message is taken.
  return TakeMessage(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
}

// No character messages are made from key messages.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  // Thread messages have no window, so they are not dispatched and give 0.
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
  return CallWindowProcOf(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

HWND SimCreateForeignWindow(LPCWSTR pszClass, LPCWSTR pszTitle) {
  // A foreign window has no procedure, queue or parent, so FindWindowW finds it but nothing runs
  // for it.
  auto window = std::make_shared<tWindow>();
  window->className = pszClass != nullptr ? pszClass : u"";
  window->title = pszTitle != nullptr ? pszTitle : u"";
  return InsertWindow(window);
}

// The next `count` creations on any thread fail, one failure taken per call.
void SimFailWindowCreations(int count) { g_nCreationFailures = count; }

void SimDestroyForeignWindow(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  // Only foreign windows are removed here, and no messages are sent.
  if (window != nullptr && window->queue == nullptr) RemoveWindow(hWnd);
}

std::vector<tSimPostedMessage> SimTakePostedMessages(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Table().lock);
  std::vector<tSimPostedMessage> taken;
  auto found = Table().windows.find(reinterpret_cast<uintptr_t>(hWnd));
  // An unknown handle yields an empty list.
  if (found != Table().windows.end()) taken.swap(found->second->foreign);
  return taken;
}

std::vector<tSimWindowCall> SimTakeWindowCalls() {
  std::lock_guard<std::mutex> guard(Table().lock);
  std::vector<tSimWindowCall> taken;
  taken.swap(Table().calls);
  return taken;
}

int SimPumpMessages() {
  int nDispatched = 0;
  MSG msg;
  // The peek without removing lets a WM_QUIT stay queued for the caller's own loop. The count
  // includes thread messages and timers, even though dispatching a thread message does nothing.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT) {
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    DispatchMessageW(&msg);
    ++nDispatched;
  }
  return nDispatched;
}

void SimDiscardMessages() {
  std::shared_ptr<tQueue> queue = CurrentThreadQueue();
  if (queue == nullptr) return;
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->messages.clear();
  // Posted messages and the quit are dropped, but timers stay and can still come due.
  queue->bQuit = false;
}
