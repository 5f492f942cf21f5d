// The one in-memory registry behind the Reg* functions and the Rtl routines. Every access holds
// its lock; keys are shared so that a handle outlives the key's deletion (it then reports
// ERROR_KEY_DELETED).
//
// Looking up keys and values allocates nothing. What changes the tree allocates first and then
// commits in a step that cannot fail, so memory that runs out leaves the registry as it was.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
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
  // By name, ordered and looked up as the folded names (a lookup by any spelling allocates nothing).
  std::map<WideString, std::shared_ptr<tRegKey>, tWideNoCaseLess> subkeys;
  std::vector<tRegValue> values;  // in creation order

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

// The registry, locked for the caller's scope. Its first use builds the machine's tree, which may
// throw std::bad_alloc (the registry then stays unbuilt).
struct tRegistryLock {
  tRegistryLock();
  tRegistry& reg;
  std::lock_guard<std::mutex> hold;
};

// The subkey along a relative path ("A\B\C"; empty components are skipped); null when absent.
std::shared_ptr<tRegKey> FindSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath);
// Creates what is missing along the path; *pCreated tells whether the last key is new. On
// std::bad_alloc nothing was created.
std::shared_ptr<tRegKey> CreateSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath, bool* pCreated);
// A key not yet in the tree, named below its parent; LinkSubkey puts it there (on std::bad_alloc
// the parent is unchanged).
std::shared_ptr<tRegKey> NewSubkey(const tRegKey& parent, std::u16string_view name);
void LinkSubkey(tRegKey& parent, const std::shared_ptr<tRegKey>& key);
// Splits "A\B\C" into the parent path "A\B" and the last name "C".
void SplitLastName(const WCHAR* pszPath, WideString* pParent, WideString* pName);
// True (and one failure used up) when an injected failure applies to this access: the key's
// path, followed by "\pszSubPath" when given, and the value.
bool TakeInjectedFault(tRegistry& reg, eSimRegistryAccess access, const WideString& keyPath, const WCHAR* pszSubPath,
                       const WCHAR* pszValueName);
// Sets or adds a value; on std::bad_alloc the key is unchanged.
void SetValue(tRegKey& key, const WCHAR* pszName, DWORD dwType, const BYTE* pData, DWORD cbData);
