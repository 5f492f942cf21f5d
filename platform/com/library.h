// Loading modules by name: "Fyndel.dll" names the built shared object of that deliverable.
#pragma once

#include "base/windows_types.h"

typedef void (*FARPROC)();

// A bare file name is looked for in the module directory; a path is taken as it is.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The module's full path; nSize characters at most, always terminated. 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The module that holds the given address (an address inside a deliverable finds its own module).
HMODULE GetModuleOfAddress(const void* pAddress);
