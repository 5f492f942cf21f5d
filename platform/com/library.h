// Loading modules by name: "Fyndel.dll" names the built shared object of that deliverable, a
// path ("Z:\\work\\YVlang.dll", base/paths.h) names its file.
#pragma once

#include <windows.h>

typedef void (*FARPROC)();

// A bare file name is looked for in the module directory; a path is taken as it is.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
#define ERROR_MOD_NOT_FOUND 126L

// NULL: the program's own module.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The module's full Windows path (NULL: the program's file); nSize characters at most, always
// terminated. A path that does not fit returns nSize with ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The module that holds the given address (an address inside a deliverable finds its own module).
HMODULE GetModuleOfAddress(const void* pAddress);
