// Test-facing control of the COM runtime.
#pragma once

#include "base/guid.h"

// Where bare module names ("Fyndel.dll") are looked for; the build's module folder by default.
void SimSetModuleDirectory(const char* pszDirectory);
// Makes a system class (the device enumerator, the policy-configuration object) creatable or not.
void SimSetSystemClassAvailable(REFCLSID rclsid, bool bAvailable);
// Whether the calling thread is in an apartment.
bool SimIsApartmentInitialized();
