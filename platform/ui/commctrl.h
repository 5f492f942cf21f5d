// The common controls' start.
#pragma once

#include "ui/winuser.h"

// dwSize must equal sizeof(INITCOMMONCONTROLSEX) or InitCommonControlsEx returns FALSE.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;

#define ICC_WIN95_CLASSES 0x000000FF

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
