// The thread's locale, which formatting and registration consult.
#pragma once

#include <windows.h>

typedef DWORD LCID;
#define LOCALE_SYSTEM_DEFAULT 0x0800

LCID GetSystemDefaultLCID();
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);
