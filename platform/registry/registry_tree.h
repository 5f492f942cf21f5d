// The one in-memory registry behind the Reg* functions and the Rtl routines. Every access holds
// its lock; keys are shared so that a handle outlives the key's deletion (it then reports
// ERROR_KEY_DELETED).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/registry/sim.h"

struct tRegValue {
  WideString name;
  DWORD dwType;
  std::vector<BYTE> data;
};

struct tRegKey {
  WideString path;  // full path, "\Registry\Machine\..."
  WideString name;
  std::map<WideString, std::shared_ptr<tRegKey>> subkeys;  // by folded name, so in name order
  std::vector<tRegValue> values;                            // in creation order
  bool bDeleted = false;

  tRegValue* FindValue(const WCHAR* pszName);  // null or "" is the default value
};

struct tRegFault {
  int nCount = 0;
  WideString path;   // empty: any key
  WideString value;  // empty: any value
  bool bAnyValue = true;
};

struct tRegistry {
  std::mutex lock;
  std::shared_ptr<tRegKey> root;  // \Registry
  tRegFault faults[2];            // by eSimRegistryAccess
};

// The registry, locked for the caller's scope.
struct tRegistryLock {
  tRegistryLock();
  tRegistry& reg;
  std::lock_guard<std::mutex> hold;
};

// The subkey along a relative path ("A\B\C"; empty components are skipped); null when absent.
std::shared_ptr<tRegKey> FindSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath);
// Creates what is missing along the path; *pCreated tells whether the last key is new.
std::shared_ptr<tRegKey> CreateSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath, bool* pCreated);
// Splits "A\B\C" into the parent path "A\B" and the last name "C".
void SplitLastName(const WCHAR* pszPath, WideString* pParent, WideString* pName);
// True (and one failure used up) when an injected failure applies to this access.
bool TakeInjectedFault(tRegistry& reg, eSimRegistryAccess access, const WideString& keyPath,
                       const WCHAR* pszValueName);
void SetValue(tRegKey& key, const WCHAR* pszName, DWORD dwType, const BYTE* pData, DWORD cbData);
