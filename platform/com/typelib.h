// Type-library registration: what registering a module's type library writes (the library's key
// with the module's path, and each of its interfaces pointing back at it) and removes again.
#pragma once

#include <cstddef>

#include "platform/base/guid.h"
#include "platform/base/status.h"

struct tTypeLibInterface {
  const IID* piid;
  const char* pszName;
};

// A type library as its resource holds it: identity, version, help string and interfaces (the
// coclasses need no registry entries of their own).
struct tTypeLibResource {
  GUID libid;
  const char* pszName;        // "Sorviklib"
  const char* pszHelpString;  // the library key's default value
  WORD wMajorVersion;
  WORD wMinorVersion;
  const tTypeLibInterface* pInterfaces;
  size_t nInterfaces;
};

// TypeLib\{libid}\{major.minor} (default: help string) with 0\win64 = the module's path, FLAGS
// and HELPDIR; Interface\{iid} with the library and its version.
HRESULT RegisterTypeLibResource(const tTypeLibResource* pTypeLib, LPCWSTR pszModulePath);
// Removes what registering wrote; S_OK when it was not there.
HRESULT UnRegisterTypeLibResource(const tTypeLibResource* pTypeLib);
