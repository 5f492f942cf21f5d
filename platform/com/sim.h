// Test-facing control of the COM runtime.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/status.h"

// Makes a system class (the device enumerator, the policy-configuration object) creatable or not.
void SimSetSystemClassAvailable(REFCLSID rclsid, bool bAvailable);
// Whether the calling thread is in an apartment, and how many initialisations it holds.
bool SimIsApartmentInitialized();
int SimApartmentInitCount();
// What installing a server does: loads the module by name and calls its DllRegisterServer
// (E_FAIL when the module or the export is missing).
HRESULT SimRegisterServer(const char16_t* pszModule);
// The path GetModuleFileNameW gives for the program (a Windows path); null: the real one.
void SimSetProgramFilePath(const char16_t* pszPath);
// Points a library name ("Brantel.dll") at another file: a path, or "" for a library that is not
// installed; nullptr restores the built module of that name.
void SimSetLibraryPath(const char16_t* pszName, const char* pszPath);
