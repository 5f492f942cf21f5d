// MFC windows: the attached objects of each thread, the window procedure that routes messages
// into the message maps inside the frame that catches what the class library throws, and the
// default handling.
#include <atomic>
#include <new>

#include <afxwin.h>
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

// The message being handled, on the handler's stack; the one it interrupted below it.
struct tCurrentMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // The message this one interrupted, restored when this one's handling ends, so nested sends
  // unwind in order.
  const tCurrentMessage* pOuter;
};

// As in MFC, window objects are attached per thread.
thread_local CWnd* t_pFirstPermanent = nullptr;
thread_local CWnd* t_pWndInit = nullptr;  // the object whose CreateEx is under way
// Top of this thread's stack of messages being handled; null outside any handler, which Default()
// answers with 0.
thread_local const tCurrentMessage* t_pCurrentMessage = nullptr;

// Shared by every thread; counts the memory exceptions stopped by CallWndProc and AfxWinMain until
// SimTakeFrameCaughtExceptions resets it.
std::atomic<int> g_nFrameCaught{0};

// Pushes a message on construction and pops it on destruction, so a handler that throws still
// restores the outer message; copying is deleted because the thread pointer points at this
// object's member.
class CCurrentMessage {
 public:
  CCurrentMessage(UINT message, WPARAM wParam, LPARAM lParam) : current{message, wParam, lParam, t_pCurrentMessage} {
    t_pCurrentMessage = &current;
  }
  ~CCurrentMessage() { t_pCurrentMessage = current.pOuter; }
  CCurrentMessage(const CCurrentMessage&) = delete;
  CCurrentMessage& operator=(const CCurrentMessage&) = delete;

 private:
  tCurrentMessage current;
};

}  // namespace

// The root map: only the terminating entry and no base, so every walk of the base chain ends here.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// The most derived map is searched first and the first match wins, so a derived class's entry
// hides a base's; WM_COMMAND and WM_NOTIFY entries must also match id and code, while other
// messages match on the message alone.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nID, UINT nCode) const {
  const bool bByControl = nMessage == WM_COMMAND || nMessage == WM_NOTIFY;
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry) {
      if (entry->nMessage == nMessage && (!bByControl || (entry->nID == nID && entry->nCode == nCode))) return entry;
    }
  }
  return nullptr;
}

// The handler is called with wParam and lParam 0 and its result is dropped; FALSE lets the caller
// route the command further.
BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, nID, nCode);
  if (entry == nullptr) return FALSE;
  entry->pfn(this, 0, 0);
  return TRUE;
}

// Destroying a live window sends WM_NCDESTROY, which detaches the object; the Detach here covers a
// handle that was already gone.
CWnd::~CWnd() {
  if (m_hWnd != nullptr && IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  Detach();
}

// Only this thread's list is searched, so a window attached on another thread is not found here.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  for (CWnd* p = t_pFirstPermanent; p != nullptr; p = p->m_pNextPermanent) {
    if (p->m_hWnd == hWnd) return p;
  }
  return nullptr;
}

// Linking happens once: attaching again only replaces the handle.
void CWnd::Attach(HWND hWnd) {
  m_hWnd = hWnd;
  if (m_bPermanent) return;
  m_pNextPermanent = t_pFirstPermanent;
  t_pFirstPermanent = this;
  m_bPermanent = true;
}

// The pointer-to-pointer walk removes the head without a special case; an object not on the list
// is left unlinked without harm.
void CWnd::Detach() {
  if (m_bPermanent) {
    for (CWnd** pp = &t_pFirstPermanent; *pp != nullptr; pp = &(*pp)->m_pNextPermanent) {
      if (*pp == this) {
        *pp = m_pNextPermanent;
        break;
      }
    }
    m_pNextPermanent = nullptr;
    m_bPermanent = false;
  }
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
}

// t_pWndInit lets AfxWndProc attach this object at the first message for the new handle, before
// CreateWindowExW returns it; it is cleared afterwards in case no message reached AfxWndProc.
BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  t_pWndInit = this;
  HWND hWnd = ::CreateWindowExW(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent,
                                nIDorHMenu, AfxGetInstanceHandle(), lpParam);
  t_pWndInit = nullptr;
  return hWnd != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd != nullptr && ::DestroyWindow(m_hWnd); }

LRESULT CWnd::AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = FromHandlePermanent(hWnd);
  if (pWnd == nullptr) {
    if (t_pWndInit == nullptr) return ::DefWindowProcW(hWnd, message, wParam, lParam);
    pWnd = t_pWndInit;  // the first message of the window being made
    t_pWndInit = nullptr;
    pWnd->Attach(hWnd);
  }
  return CallWndProc(pWnd, hWnd, message, wParam, lParam);
}

// A memory exception during WM_CREATE answers -1, which makes the window's creation fail. At
// WM_NCDESTROY the object is unlinked before PostNcDestroy runs, whatever that does with it.
LRESULT CWnd::CallWndProc(CWnd* pWnd, HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  try {
    CCurrentMessage current(message, wParam, lParam);
    result = pWnd->WindowProc(message, wParam, lParam);
  } catch (const std::bad_alloc&) {
    // The class library's memory exception ends the message's handling, not the program; it
    // catches nothing else (any other exception is a fault that goes on up).
    NoteFrameCaughtException();
    result = message == WM_CREATE ? -1 : 0;
  }
  if (message == WM_NCDESTROY) {
    // The application ends when its main window goes.
    CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd == pWnd) {
      pApp->m_pMainWnd = nullptr;
      PostQuitMessage(0);
    }
    pWnd->Detach();
    pWnd->PostNcDestroy();
  }
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

// A WM_COMMAND with lParam 0 comes from a menu or accelerator and is looked up with code 0; for a
// control, HIWORD(wParam) gives the notification code. Other messages ignore the id.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    // A control's notification (a code with the control) finds its entry by id and code.
    const UINT nCode = lParam != 0 ? HIWORD(wParam) : 0;
    if (!OnCmdMsg(LOWORD(wParam), nCode)) return FALSE;
    *pResult = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header == nullptr) return FALSE;
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_NOTIFY, static_cast<UINT>(header->idFrom), header->code);
    if (entry == nullptr) return FALSE;
    *pResult = entry->pfn(this, wParam, lParam);
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0);
  if (entry == nullptr) return FALSE;
  *pResult = entry->pfn(this, wParam, lParam);
  return TRUE;
}

// m_pfnSuper is set when a dialog is taken over, so unhandled messages reach the dialog manager's
// procedure.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper != nullptr) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  if (t_pCurrentMessage == nullptr) return 0;
  // Copied before the call, since DefWindowProc may handle nested messages that move
  // t_pCurrentMessage.
  const tCurrentMessage current = *t_pCurrentMessage;
  return DefWindowProc(current.message, current.wParam, current.lParam);
}

WideString CWnd::GetWindowText() const {
  // Text longer than the buffer is cut to 1023 characters; a failed read gives an empty string.
  WCHAR text[1024];
  const int n = ::GetWindowTextW(m_hWnd, text, 1024);
  return WideString(text, static_cast<size_t>(n > 0 ? n : 0));
}

// FALSE when nothing changes: style 0x10 with 0x10 removed and added again stays 0x10, and nothing
// is written.
BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd) {
  const DWORD style = GetStyle();
  const DWORD modified = (style & ~dwRemove) | dwAdd;
  if (modified == style) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(modified));
  return TRUE;
}

void NoteFrameCaughtException() { ++g_nFrameCaught; }

// Returns the count and zeroes it in one step, so no exception counted meanwhile is lost.
int SimTakeFrameCaughtExceptions() { return g_nFrameCaught.exchange(0); }
