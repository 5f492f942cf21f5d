// Where the registry says a class's in-process server lives.
#pragma once

#include <string>

#include "platform/base/guid.h"
#include "platform/base/status.h"

// The default value of "CLSID\{clsid}\InprocServer32" under HKEY_CLASSES_ROOT;
// REGDB_E_CLASSNOTREG when the class or its server is not registered, E_OUTOFMEMORY when the
// registry could not be read for lack of memory (std::bad_alloc when the path cannot be made).
HRESULT FindInprocServer(REFCLSID rclsid, std::u16string* pPath);
