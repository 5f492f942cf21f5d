// Windows and message queues. Each window belongs to the thread that made it and each thread has
// one queue; posting only appends to a queue, so it is safe from any thread. Procedures run on
// their window's thread, never under the table's lock.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/file_api.h"
#include "base/wide_string.h"
#include "ui/sim.h"

namespace {

struct tQueue {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<MSG> messages;
};

struct tWindow {
  WideString className;
  WideString title;
  WNDPROC pfnProc = nullptr;
  std::shared_ptr<tQueue> queue;           // the owning thread's; null for a foreign window
  std::vector<tSimPostedMessage> foreign;  // what was posted to a foreign window
};

struct tWindowTable {
  std::mutex lock;
  std::map<WideString, WNDCLASSEXW> classes;  // by lower-case name
  std::map<uintptr_t, std::shared_ptr<tWindow>> windows;
  uintptr_t next = 0x10010;
  ATOM nextAtom = 0xC000;
};

tWindowTable& Table() {
  static auto* table = new tWindowTable;
  return *table;
}

std::shared_ptr<tQueue>& ThreadQueue() {
  thread_local std::shared_ptr<tQueue> queue = std::make_shared<tQueue>();
  return queue;
}

std::shared_ptr<tWindow> FindWindowRecord(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Table().lock);
  auto found = Table().windows.find(reinterpret_cast<uintptr_t>(hWnd));
  return found == Table().windows.end() ? nullptr : found->second;
}

HWND InsertWindow(std::shared_ptr<tWindow> window) {
  std::lock_guard<std::mutex> guard(Table().lock);
  uintptr_t value = Table().next;
  Table().next += 0x10;
  Table().windows[value] = std::move(window);
  return reinterpret_cast<HWND>(value);
}

void RemoveWindow(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().windows.erase(reinterpret_cast<uintptr_t>(hWnd));
}

bool Matches(const MSG& msg, HWND hWnd, UINT wMin, UINT wMax) {
  if (hWnd != nullptr && msg.hwnd != hWnd) return false;
  if (wMin == 0 && wMax == 0) return true;
  return msg.message >= wMin && msg.message <= wMax;
}

// Takes (or, with bRemove false, copies) the first matching message; WM_QUIT always matches.
bool TakeMessage(tQueue& queue, LPMSG lpMsg, HWND hWnd, UINT wMin, UINT wMax, bool bRemove) {
  auto found = std::find_if(queue.messages.begin(), queue.messages.end(), [&](const MSG& m) {
    return m.message == WM_QUIT || Matches(m, hWnd, wMin, wMax);
  });
  if (found == queue.messages.end()) return false;
  *lpMsg = *found;
  if (bRemove) queue.messages.erase(found);
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof *lpwcx || lpwcx->lpszClassName == nullptr ||
      lpwcx->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  WideString name = WideLowerCase(lpwcx->lpszClassName);
  if (Table().classes.count(name) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  Table().classes[name] = *lpwcx;
  return Table().nextAtom++;
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (lpClassName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().classes.erase(WideLowerCase(lpClassName)) != 0 ? TRUE : Fail(ERROR_CANNOT_FIND_WND_CLASS);
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  auto window = std::make_shared<tWindow>();
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto found = lpClassName != nullptr ? Table().classes.find(WideLowerCase(lpClassName)) : Table().classes.end();
    if (found == Table().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    window->className = lpClassName;
    window->pfnProc = found->second.lpfnWndProc;
  }
  window->title = lpWindowName != nullptr ? lpWindowName : u"";
  window->queue = ThreadQueue();
  HWND hWnd = InsertWindow(window);
  CREATESTRUCTW create{lpParam, hInstance, hMenu,   hWndParent,  nHeight,    nWidth,
                       Y,       X,         static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
  if (window->pfnProc(hWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    RemoveWindow(hWnd);
    return nullptr;
  }
  return hWnd;
}

BOOL DestroyWindow(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  if (window == nullptr || window->queue == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (window->queue != ThreadQueue()) return Fail(ERROR_ACCESS_DENIED);
  window->pfnProc(hWnd, WM_DESTROY, 0, 0);
  RemoveWindow(hWnd);
  return TRUE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_CLOSE) DestroyWindow(hWnd);
  return 0;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  std::lock_guard<std::mutex> guard(Table().lock);
  for (const auto& [value, window] : Table().windows) {
    if (lpClassName != nullptr && WideCompareNoCase(window->className.c_str(), lpClassName) != 0) continue;
    if (lpWindowName != nullptr && WideCompareNoCase(window->title.c_str(), lpWindowName) != 0) continue;
    return reinterpret_cast<HWND>(value);
  }
  return nullptr;
}

BOOL IsWindow(HWND hWnd) { return FindWindowRecord(hWnd) != nullptr; }

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<tQueue> queue;
  if (hWnd == nullptr) {
    queue = ThreadQueue();
  } else {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto found = Table().windows.find(reinterpret_cast<uintptr_t>(hWnd));
    if (found == Table().windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (found->second->queue == nullptr) {
      found->second->foreign.push_back({Msg, wParam, lParam});
      return TRUE;
    }
    queue = found->second->queue;
  }
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->messages.push_back({hWnd, Msg, wParam, lParam, 0, {0, 0}});
  queue->posted.notify_all();
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  tQueue& queue = *ThreadQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.messages.push_back({nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0, 0, {0, 0}});
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (hWnd != nullptr && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  tQueue& queue = *ThreadQueue();
  std::unique_lock<std::mutex> guard(queue.lock);
  queue.posted.wait(guard, [&] { return TakeMessage(queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true); });
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  tQueue& queue = *ThreadQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  return TakeMessage(queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
  auto window = FindWindowRecord(lpMsg->hwnd);
  if (window == nullptr || window->queue != ThreadQueue()) {
    SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return window->pfnProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

HWND SimCreateForeignWindow(LPCWSTR pszClass, LPCWSTR pszTitle) {
  auto window = std::make_shared<tWindow>();
  window->className = pszClass != nullptr ? pszClass : u"";
  window->title = pszTitle != nullptr ? pszTitle : u"";
  return InsertWindow(window);
}

void SimDestroyForeignWindow(HWND hWnd) {
  auto window = FindWindowRecord(hWnd);
  if (window != nullptr && window->queue == nullptr) RemoveWindow(hWnd);
}

std::vector<tSimPostedMessage> SimTakePostedMessages(HWND hWnd) {
  std::lock_guard<std::mutex> guard(Table().lock);
  std::vector<tSimPostedMessage> taken;
  auto found = Table().windows.find(reinterpret_cast<uintptr_t>(hWnd));
  if (found != Table().windows.end()) taken.swap(found->second->foreign);
  return taken;
}
