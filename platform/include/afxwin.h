// A headless skeleton of the MFC classes the programs use: the application object with its
// message loop (mfc_app.cpp), windows with message maps (mfc_window.cpp) and dialogs
// (mfc_dialog.cpp). Messages reach a class's handlers through its message map, the base classes'
// maps after its own, and what no map handles goes to the default window procedure.
#pragma once

#include <commctrl.h>
#include "platform/base/wide_string.h"

#define afx_msg

typedef CREATESTRUCTW CREATESTRUCT;
typedef LPCREATESTRUCTW LPCREATESTRUCT;

class CCmdTarget;
class CWnd;

// --- message maps ---
// An entry's handler is a small function the map macros make, calling the member of the class.
typedef LRESULT (*AFX_PMSG)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the map
  UINT nID;       // the control or command id of a WM_COMMAND or WM_NOTIFY entry
  UINT nCode;     // the notification code of a WM_COMMAND or WM_NOTIFY entry (0: a command, a click)
  AFX_PMSG pfn;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP* GetThisMessageMap();   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                               \
    using ThisClass [[maybe_unused]] = theClass;                                  \
    using TheBaseClass = baseClass;                                               \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                     \
  {0, 0, 0, nullptr}};                                                                        \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                         \
  }

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                  \
  {message, 0, 0, [](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {                   \
     return (static_cast<ThisClass*>(p)->*(memberFxn))(w, l);                          \
   }},
// void memberFxn()
#define ON_CONTROL(code, id, memberFxn)                                                           \
  {WM_COMMAND, static_cast<UINT>(id), static_cast<UINT>(code), [](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT { \
     (static_cast<ThisClass*>(p)->*(memberFxn))();                                               \
     return 0;                                                                                   \
   }},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, memberFxn)                                                                        \
  {WM_NOTIFY, static_cast<UINT>(id), static_cast<UINT>(code), [](CCmdTarget* p, WPARAM, LPARAM l) -> LRESULT { \
     LRESULT result = 0;                                                                                      \
     (static_cast<ThisClass*>(p)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), &result);                       \
     return result;                                                                                           \
   }},
// void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar): the scroll bar or track bar
// that moved, a temporary object.
#define ON_WM_HSCROLL()                                                                      \
  {WM_HSCROLL, 0, 0, [](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {                     \
     CScrollBar bar(reinterpret_cast<HWND>(l));                                              \
     static_cast<ThisClass*>(p)->OnHScroll(LOWORD(w), HIWORD(w), l != 0 ? &bar : nullptr); \
     return 0;                                                                               \
   }},
// int OnCreate(LPCREATESTRUCT)
#define ON_WM_CREATE()                                                                  \
  {WM_CREATE, 0, 0, [](CCmdTarget* p, WPARAM, LPARAM l) -> LRESULT {                      \
     return static_cast<ThisClass*>(p)->OnCreate(reinterpret_cast<LPCREATESTRUCT>(l)); \
   }},
// void OnDestroy()
#define ON_WM_DESTROY()                                            \
  {WM_DESTROY, 0, 0, [](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {  \
     static_cast<ThisClass*>(p)->OnDestroy();                     \
     return 0;                                                    \
   }},
// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER()                                             \
  {WM_TIMER, 0, 0, [](CCmdTarget* p, WPARAM w, LPARAM) -> LRESULT { \
     static_cast<ThisClass*>(p)->OnTimer(static_cast<UINT_PTR>(w)); \
     return 0;                                                    \
   }},

// --- command targets ---
class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  // Runs the handler of a command id (or a control's notification code), searching this class's
  // map and then its bases'.
  virtual BOOL OnCmdMsg(UINT nID, UINT nCode = 0);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry for the message (and, for WM_COMMAND and WM_NOTIFY, the id and code) in the
  // map chain.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nID, UINT nCode = 0) const;
};

// --- windows ---
class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  // A window still alive is destroyed; a derived class whose handlers must see that destroys it
  // in its own destructor.
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object attached to a window of this thread; null for any other.
  static CWnd* FromHandlePermanent(HWND hWnd);

  virtual BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                        int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  virtual BOOL DestroyWindow();
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
  }
  BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  void SetWindowText(LPCWSTR lpszString) { ::SetWindowTextW(m_hWnd, lpszString); }
  WideString GetWindowText() const;
  // The text into a buffer of nMaxCount characters, terminated; its length.
  int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const { return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount); }
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    return ::SetWindowPos(m_hWnd, pWndInsertAfter != nullptr ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
  }
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
  }
  void GetWindowRect(RECT* lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd);

  // The window procedure of every MFC window. Its frame catches what the class library throws (its
  // memory exception), as MFC's does: WM_CREATE then fails the window, any other message answers 0.
  static LRESULT AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs the map's handler of the message; FALSE when the maps have none.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  // The procedure the window had before it was attached (a dialog's), else the default one.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // After the window is gone (WM_NCDESTROY); the object is detached.
  virtual void PostNcDestroy() {}
  // The default handling of the message being handled.
  LRESULT Default();

  afx_msg int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnTimer(UINT_PTR) { Default(); }

  // Runs a message through the object's WindowProc with it as the current message.
  static LRESULT CallWndProc(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Attach(HWND hWnd);
  void Detach();
  friend void DDX_Control(class CDataExchange* pDX, int nIDC, CWnd& rControl);

  WNDPROC m_pfnSuper = nullptr;

 private:
  // The thread's attached objects, newest first: attaching takes no memory, so it cannot fail.
  CWnd* m_pNextPermanent = nullptr;
  bool m_bPermanent = false;
};

// A scroll bar or track bar as a scroll message names it: borrowed for the handler's call.
class CScrollBar : public CWnd {
 public:
  explicit CScrollBar(HWND hWnd = nullptr) { m_hWnd = hWnd; }
  ~CScrollBar() override { m_hWnd = nullptr; }
};

// --- controls: thin wrappers over a dialog's control, bound by DDX_Control ---
class CButton : public CWnd {
 public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
  void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }
};
class CStatic : public CWnd {
 public:
  HBITMAP SetBitmap(HBITMAP hBitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
  }
};
class CEdit : public CWnd {};
class CComboBox : public CWnd {
 public:
  int AddString(LPCWSTR lpszString) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString))); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
};

// --- dialogs ---
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};
// Binds the wrapper to the dialog's control of that id (again at every window of the dialog).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// The dialog manager makes the window; at WM_INITDIALOG the object takes the window's messages
// over, leaving the dialog manager's handling as their default.
class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}
  // Runs the dialog of the template modally; the button's id, or -1 when it could not run.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }
  // A command no map of the dialog handles goes to the application.
  BOOL OnCmdMsg(UINT nID, UINT nCode = 0) override;
  // FALSE: into the controls (DoDataExchange); TRUE: out of them.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

 protected:
  virtual void DoDataExchange(CDataExchange*) {}
  // Binds the controls (UpdateData(FALSE)).
  virtual BOOL OnInitDialog();
  // Takes the dialog window's messages over, as WM_INITDIALOG does, and runs OnInitDialog inside
  // the window procedure's frame.
  static BOOL AttachDialog(CDialog* pDialog, HWND hDlg, WPARAM wParam, LPARAM lParam);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg virtual void OnOK() { EndDialog(IDOK); }
  afx_msg virtual void OnCancel() { EndDialog(IDCANCEL); }

  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

 private:
  static INT_PTR AfxDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()
};

// --- the application ---
#define ID_HELP 0xE146

class CWinApp : public CCmdTarget {
 public:
  // One application object at a time: the program's global one, or a test's.
  explicit CWinApp(LPCWSTR lpszAppName = nullptr);
  ~CWinApp() override;

  CWnd* m_pMainWnd = nullptr;
  // The module the application object lives in: the program's, or a library's.
  HINSTANCE m_hInstance = nullptr;
  // The name message boxes carry: the one given, else the module's file name without extension.
  LPCWSTR m_pszAppName = nullptr;

  virtual BOOL InitInstance() { return TRUE; }
  // The message loop until WM_QUIT; then ExitInstance.
  virtual int Run();
  // The exit code: the quit message's.
  virtual int ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

  // The program ships no help file: the help command shows nothing.
  afx_msg void OnHelp() {}

 protected:
  MSG m_msgCur{};
  DECLARE_MESSAGE_MAP()

 private:
  // Filled without taking memory: the object is made by its module's initialiser, which must not
  // throw.
  WCHAR szAppName[260] = {};
};

class CWinAppEx : public CWinApp {
 public:
  explicit CWinAppEx(BOOL bResourceSmartUpdate = FALSE) { (void)bResourceSmartUpdate; }
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// A message box captioned with the application's name; the button pressed.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK);
// Control containers hold ActiveX controls, which nothing here uses.
inline void AfxEnableControlContainer() {}
// A window class with the given style that MFC windows are made of; its name.
LPCWSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                            HICON hIcon = nullptr);
// The program's run: the application's InitInstance, then its message loop; the exit code. A start
// that throws has failed.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
