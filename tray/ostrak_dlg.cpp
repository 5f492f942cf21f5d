#include "tray/ostrak_dlg.h"

#include <cstring>

#include <strsafe.h>
#include "platform/base/debug_output.h"
#include "platform/base/file_api.h"
#include "platform/base/paths.h"
#include "platform/com/library.h"
#include "tray/resource.h"

namespace {

constexpr const WCHAR* kTrayTitle = u"Ostrak";
constexpr const WCHAR* kIconTip = u"Morvane Drelm ONE";
// The configuration program's windows: the one shown and sent levels, the one opened and closed.
constexpr const WCHAR* kLevelWindowTitle = u"Morvane DrelmONE gaming headset";
constexpr const WCHAR* kControlWindowTitle = u"DRELM ONE";
constexpr const WCHAR* kConfigurationProgram = u"config.exe";
constexpr const WCHAR* kLanguageLibrary = u"YVlang.dll";
constexpr UINT kLevelPollMilliseconds = 100;
constexpr int kBalanceCentre = 13;
constexpr const WCHAR* kHideIconText = u"Hide icon and write device NULL\n";

// The file of that name in the folder of the program's own file. False when the program's path
// or the result does not fit in MAX_PATH characters.
bool BuildPathBesideProgram(const WCHAR* pszFileName, WCHAR (&szPath)[MAX_PATH]) {
  WCHAR szProgram[MAX_PATH];
  const DWORD cch = GetModuleFileNameW(nullptr, szProgram, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return false;
  WCHAR* pSeparator = nullptr;
  for (WCHAR* p = szProgram; *p != 0; ++p) {
    if (*p == u'\\') pSeparator = p;
  }
  if (pSeparator == nullptr) return false;
  *pSeparator = 0;
  return StringCchPrintfW(szPath, MAX_PATH, u"%s\\%s", szProgram, pszFileName) == S_OK;
}

void PostToLevelWindow(WPARAM wParam, LPARAM lParam) {
  HWND hWnd = FindWindowW(nullptr, kLevelWindowTitle);
  if (hWnd != nullptr) PostMessageW(hWnd, WM_LEVEL_CHANGED, wParam, lParam);
}

}  // namespace

BEGIN_MESSAGE_MAP(COstrakDlg, CDialog)
ON_MESSAGE(WM_TRAYNOTIFY, &COstrakDlg::OnTrayNotify)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_COMMAND(ID_TRAY_ABOUT, &COstrakDlg::OnAbout)
ON_COMMAND(ID_TRAY_EXIT, &COstrakDlg::OnExit)
ON_COMMAND(ID_TRAY_OPEN, &COstrakDlg::OnOpenConfiguration)
ON_WM_TIMER()
END_MESSAGE_MAP()

COstrakDlg::COstrakDlg() {
  std::memset(&nid, 0, sizeof nid);
  std::memset(szMenuText, 0, sizeof szMenuText);
}

COstrakDlg::~COstrakDlg() { DestroyWindow(); }

BOOL COstrakDlg::CreateTrayWindow() {
  return CreateEx(0, AfxRegisterWndClass(0), kTrayTitle, WS_POPUP, 100, 100, 100, 100, nullptr, nullptr);
}

int COstrakDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CDialog::OnCreate(lpCreateStruct) == -1) return -1;
  LoadMenuTexts();
  if (!ShowTrayIcon(TRUE)) return -1;
  // The levels as they are now, so only changes are reported.
  nSpeakerLevel = levelReader.GetSpeakerVolumeLevel();
  nMicLevel = levelReader.GetMicrophoneVolumeLevel(this);
  int nFirst, nSecond;
  levelReader.GetSpeakerChannelLevels(this, &nFirst, &nSecond);
  nBalance = nFirst - nSecond;
  return 0;
}

void COstrakDlg::LoadMenuTexts() {
  // A missing library or string leaves the item's text empty.
  std::memset(szMenuText, 0, sizeof szMenuText);
  WCHAR szLibrary[MAX_PATH];
  if (!BuildPathBesideProgram(kLanguageLibrary, szLibrary)) return;
  HMODULE hLanguage = LoadLibraryW(szLibrary);
  if (hLanguage == nullptr) return;
  const UINT ids[3] = {IDS_TRAY_OPEN, IDS_TRAY_ABOUT, IDS_TRAY_EXIT};
  for (int i = 0; i < 3; ++i) LoadStringW(hLanguage, ids[i], szMenuText[i], 260);
  FreeLibrary(hLanguage);
}

BOOL COstrakDlg::ShowTrayIcon(BOOL bShow) {
  if (!bShow) {
    OutputDebugStringW(kHideIconText);
    return Shell_NotifyIconW(NIM_DELETE, &nid);
  }
  std::memset(&nid, 0, sizeof nid);
  nid.cbSize = sizeof nid;
  nid.hWnd = m_hWnd;
  nid.uID = IDR_MAINFRAME;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_TRAYNOTIFY;
  nid.hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
  StringCchCopyW(nid.szTip, sizeof nid.szTip / sizeof nid.szTip[0], kIconTip);
  // An icon the shell has no memory for would leave the program running with no menu to end it:
  // the start fails. A shell that is not ready (at logon, say) leaves it as it was: without its
  // icon the program still reports the levels. The error is the shell's only when it sets one.
  SetLastError(ERROR_SUCCESS);
  if (!Shell_NotifyIconW(NIM_ADD, &nid) && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) return FALSE;
  SetTimer(TIMER_LEVEL_POLL, kLevelPollMilliseconds, nullptr);
  return TRUE;
}

LRESULT COstrakDlg::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
  switch (static_cast<UINT>(lParam)) {
    case WM_RBUTTONDOWN:
      OutputDebugStringW(u"Mouse down\n");
      if (wParam == IDR_MAINFRAME) ShowTrayMenu();
      break;
    case WM_LBUTTONDBLCLK: {
      HWND hLevelWindow = FindWindowW(nullptr, kLevelWindowTitle);
      if (hLevelWindow != nullptr) {
        ::ShowWindow(hLevelWindow, SW_SHOW);
        SetForegroundWindow(hLevelWindow);
      } else {
        StartConfigurationProgram();
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

void COstrakDlg::ShowTrayMenu() {
  HMENU hMenu = CreatePopupMenu();
  if (hMenu == nullptr) return;
  AppendMenuW(hMenu, MF_STRING, ID_TRAY_OPEN, szMenuText[0]);
  AppendMenuW(hMenu, MF_STRING, ID_TRAY_ABOUT, szMenuText[1]);
  AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(hMenu, MF_STRING, ID_TRAY_EXIT, szMenuText[2]);
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  // A menu closes on a click outside it only when its owner is the foreground window.
  SetForegroundWindow(m_hWnd);
  TrackPopupMenu(hMenu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
  // Lets the menu's own message handling finish before the next click.
  PostMessage(WM_NULL);
  DestroyMenu(hMenu);
}

void COstrakDlg::StartConfigurationProgram() {
  WCHAR szProgram[MAX_PATH];
  if (!BuildPathBesideProgram(kConfigurationProgram, szProgram)) return;
  // A missing program shows nothing.
  ShellExecuteW(nullptr, nullptr, szProgram, nullptr, nullptr, SW_SHOWNORMAL);
}

void COstrakDlg::OnOpenConfiguration() {
  HWND hControlWindow = FindWindowW(nullptr, kControlWindowTitle);
  if (hControlWindow != nullptr) {
    PostMessageW(hControlWindow, WM_CREATE, 0, 0);
    return;
  }
  StartConfigurationProgram();
}

void COstrakDlg::OnAbout() {
  CAboutDlg about;
  about.DoModal();
}

void COstrakDlg::OnExit() {
  Shell_NotifyIconW(NIM_DELETE, &nid);
  HWND hControlWindow = FindWindowW(nullptr, kControlWindowTitle);
  if (hControlWindow != nullptr) PostMessageW(hControlWindow, WM_CLOSE, 0, 0);
  PostQuitMessage(0);
}

void COstrakDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == TIMER_LEVEL_POLL) {
    // A change is read once more before it is kept; the program's window need not exist, the
    // kept value changes all the same.
    if (levelReader.GetSpeakerVolumeLevel() != nSpeakerLevel) {
      nSpeakerLevel = levelReader.GetSpeakerVolumeLevel();
      PostToLevelWindow(LEVEL_SPEAKER, nSpeakerLevel);
    }
    int nFirst, nSecond;
    levelReader.GetSpeakerChannelLevels(this, &nFirst, &nSecond);
    if (nFirst - nSecond != nBalance) {
      nBalance = nFirst - nSecond;
      PostToLevelWindow(LEVEL_BALANCE, nBalance + kBalanceCentre);
    }
    if (levelReader.GetMicrophoneVolumeLevel(this) != nMicLevel) {
      nMicLevel = levelReader.GetMicrophoneVolumeLevel(this);
      PostToLevelWindow(LEVEL_MICROPHONE, nMicLevel);
    }
  }
  CDialog::OnTimer(nIDEvent);
}

void COstrakDlg::OnDestroy() {
  CDialog::OnDestroy();
  ShowTrayIcon(FALSE);
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
