// Loading modules by name: "Fyndel.dll" names the built shared object of that deliverable, a
// path ("Z:\\work\\YVlang.dll", base/paths.h) names its file.
#pragma once

#include <windows.h>

#include <string>

typedef void (*FARPROC)();

// A bare file name is looked for in the module directory; a path is taken as it is. Null with
// ERROR_MOD_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT (a file that is no module),
// ERROR_NOT_ENOUGH_MEMORY, or ERROR_DLL_INIT_FAILED when the module's
// initialiser reported that it could not complete (ReportModuleInitializationFailure).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_DLL_INIT_FAILED 1114L

// Called by a module's initialiser that cannot complete (nothing thrown can cross the loader):
// the LoadLibraryW loading it unloads it again and fails, as a DllMain answering FALSE makes it.
void ReportModuleInitializationFailure();

// NULL: the program's own module.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The module's full Windows path (NULL: the program's file); nSize characters at most, always
// terminated. A path that does not fit returns nSize with ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The module that holds the given address (an address inside a deliverable finds its own module).
HMODULE GetModuleOfAddress(const void* pAddress);

// Within the layer: the Windows error of a dlopen of that path that failed with that message
// (dlerror's; null when the loader could not say): ERROR_NOT_ENOUGH_MEMORY, ERROR_MOD_NOT_FOUND,
// ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT.
DWORD ModuleLoadError(const std::string& path, const char* pszMessage);
