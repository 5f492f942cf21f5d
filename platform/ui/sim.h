// Test-facing control of the window area.
#pragma once

#include <vector>

#include "ui/winuser.h"

// A window of another program (the configuration program, say): found by class and title,
// pumped by nobody here; everything posted to it is recorded.
HWND SimCreateForeignWindow(LPCWSTR pszClass, LPCWSTR pszTitle);
void SimDestroyForeignWindow(HWND hWnd);

struct tSimPostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// What was posted to a foreign window since the last call, oldest first.
std::vector<tSimPostedMessage> SimTakePostedMessages(HWND hWnd);
