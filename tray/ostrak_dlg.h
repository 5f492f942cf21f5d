// The hidden tray window: the notification icon and its menu, starting, showing and closing the
// configuration program, and the 100 ms timer that reports level changes to that program.
#pragma once

#include <afxwin.h>
#include <shellapi.h>
#include "tray/level_reader.h"

class COstrakDlg : public CDialog {
 public:
  COstrakDlg();
  // Destroys the window while this object still handles its WM_DESTROY.
  ~COstrakDlg() override;

  // The hidden popup window "Ostrak"; the icon, the menu texts and the timer come with its WM_CREATE,
  // and a window whose icon the shell has no memory for is not made (FALSE).
  BOOL CreateTrayWindow();
  // Adds the icon and starts the level timer, or removes the icon. Adding, FALSE when the shell had
  // no memory for the icon (no timer then); a shell that refuses it otherwise leaves the timer to
  // run without it.
  BOOL ShowTrayIcon(BOOL bShow);
  // The menu texts from the language library beside the program; empty where it has none.
  void LoadMenuTexts();

 protected:
  afx_msg LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnDestroy();
  afx_msg void OnAbout();
  afx_msg void OnExit();
  afx_msg void OnOpenConfiguration();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowTrayMenu();
  void StartConfigurationProgram();

  NOTIFYICONDATAW nid;
  WCHAR szMenuText[3][260];  // open, About, exit
  CLevelReader levelReader;
  int nSpeakerLevel = 0;  // the last levels reported
  int nMicLevel = 0;
  int nBalance = 0;  // first channel minus second
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  DECLARE_MESSAGE_MAP()
};
