/*
 * Holds the single in-memory registry and the tree operations that registry_api.cpp and
 * rtl_registry.cpp build on. tRegistryLock is the entry point: it takes the global mutex and, on
 * first use, builds \Registry with Machine\Software\Classes and
 * Machine\System\CurrentControlSet\Services. The shared state is read and changed only while that
 * lock is held. Paths are split on backslashes and walked through case-insensitive subkey maps.
 * Changes allocate detached keys or copied data first and link or swap them in last. Test hooks
 * replace the whole tree or arm injected failures that TakeInjectedFault uses up.
 */
#include "platform/registry/registry_tree.h"

#include "platform/base/lasting.h"
#include "platform/base/thread_counts.h"

namespace {

tRegistry& TheRegistry() {
  static CLasting<tRegistry> registry;  // outlives every static destructor
  return *registry;
}

// Used on a tree that is being dropped, so that every handle into it reports ERROR_KEY_DELETED.
void MarkDeleted(tRegKey& key) {
  key.bDeleted = true;
  for (auto& [name, child] : key.subkeys) MarkDeleted(*child);
}

// Calls visit with each component of a path ("A\B\C"; empty components are skipped) until it
// returns false; false then.
template <class F>
bool ForEachComponent(const WCHAR* pszPath, F&& visit) {
  // A null path has no components, so callers get base itself.
  if (pszPath == nullptr) return true;
  const WCHAR* start = pszPath;
  for (const WCHAR* p = pszPath;; ++p) {
    if (*p == u'\\' || *p == 0) {
      // Example: "\A\\B\" visits A and then B only.
      if (p > start && !visit(std::u16string_view(start, static_cast<size_t>(p - start)))) return false;
      if (*p == 0) return true;
      start = p + 1;
    }
  }
}

// \Registry with the machine's empty tree below it.
std::shared_ptr<tRegKey> NewMachineTree() {
  // HKEY_CLASSES_ROOT resolves to Machine\Software\Classes, created here.
  auto root = std::make_shared<tRegKey>();
  root->name = u"Registry";
  root->path = u"\\Registry";
  bool created;
  CreateSubkey(root, u"Machine\\Software\\Classes", &created);
  CreateSubkey(root, u"Machine\\System\\CurrentControlSet\\Services", &created);
  return root;
}

// A substring test without case; an empty part is in any text. Example: "services\foo" is found in
// "\Registry\Machine\System\CurrentControlSet\Services\Foo\Parameters".
bool ContainsNoCase(const WideString& text, const WideString& part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && WideFoldCase(text[at + i]) == WideFoldCase(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace

// If NewMachineTree throws, hold's destructor unlocks and root stays null, so the next lock tries
// again.
tRegistryLock::tRegistryLock() : reg(TheRegistry()), hold(reg.lock) {
  CountThreadFileOperation();  // every registry access is one
  if (!reg.root) reg.root = NewMachineTree();
}

tRegValue* tRegKey::FindValue(const WCHAR* pszName) {
  // A null name means the default value, stored under the empty name. Names compare without case,
  // in creation order.
  const WCHAR* name = pszName != nullptr ? pszName : u"";
  for (tRegValue& value : values) {
    if (WideCompareNoCase(value.name.c_str(), name) == 0) return &value;
  }
  return nullptr;
}

std::shared_ptr<tRegKey> FindSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath) {
  std::shared_ptr<tRegKey> key = base;
  const bool bFound = ForEachComponent(pszPath, [&](std::u16string_view part) {
    auto it = key->subkeys.find(part);
    // A missing component makes ForEachComponent return false, and the lookup gives null.
    if (it == key->subkeys.end()) return false;
    key = it->second;
    return true;
  });
  return bFound ? key : nullptr;
}

std::shared_ptr<tRegKey> NewSubkey(const tRegKey& parent, std::u16string_view name) {
  auto key = std::make_shared<tRegKey>();
  key->name = name;
  // The full path comes from the parent, so a detached key already knows where it will sit once
  // linked.
  key->path = parent.path + u"\\";
  key->path += name;
  return key;
}

// emplace adds nothing when the name is already present; callers link only names they found
// missing.
void LinkSubkey(tRegKey& parent, const std::shared_ptr<tRegKey>& key) { parent.subkeys.emplace(key->name, key); }

std::shared_ptr<tRegKey> CreateSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath, bool* pCreated) {
  // The deepest key that exists, then the missing ones made apart and linked in one step.
  std::shared_ptr<tRegKey> existing = base;
  std::shared_ptr<tRegKey> top, last;
  ForEachComponent(pszPath, [&](std::u16string_view part) {
    // Once one component is missing, later ones cannot exist below it, so the lookups stop.
    // Example: with Machine present, "Machine\Foo\Bar" walks to Machine, builds Foo detached,
    // links a new Bar into Foo, then links Foo into Machine and returns Bar. If that last emplace
    // throws, Foo and Bar are dropped and the tree is unchanged.
    if (!top) {
      auto it = existing->subkeys.find(part);
      if (it != existing->subkeys.end()) {
        existing = it->second;
        return true;
      }
    }
    std::shared_ptr<tRegKey> key = NewSubkey(last ? *last : *existing, part);
    if (last) {
      LinkSubkey(*last, key);
    } else {
      top = key;
    }
    last = key;
    return true;
  });
  *pCreated = top != nullptr;
  // Nothing was missing, or the path was empty: the deepest existing key, with *pCreated false.
  if (!top) return existing;
  LinkSubkey(*existing, top);
  return last;
}

// Example: "A\B\C" gives parent "A\B" and name "C"; "C" gives an empty parent; an empty path
// leaves both empty. Empty components are dropped, so "A\\B\" gives "A" and "B".
void SplitLastName(const WCHAR* pszPath, WideString* pParent, WideString* pName) {
  pParent->clear();
  pName->clear();
  std::u16string_view previous;
  ForEachComponent(pszPath, [&](std::u16string_view part) {
    // previous is appended to the parent only once a later component shows it was not the last.
    if (!previous.empty()) {
      if (!pParent->empty()) *pParent += u"\\";
      *pParent += previous;
    }
    previous = part;
    return true;
  });
  *pName = previous;
}

bool TakeInjectedFault(tRegistry& reg, eSimRegistryAccess access, const WideString& keyPath, const WCHAR* pszSubPath,
                       const WCHAR* pszValueName) {
  tRegFault& fault = reg.faults[access];
  // A count at or below zero means nothing is armed.
  if (fault.nCount <= 0) return false;
  if (!fault.path.empty()) {
    // The match is a substring without case on the full path, so a fault set on "Services" hits
    // every key whose path contains it.
    const bool bMatches = pszSubPath != nullptr ? ContainsNoCase(keyPath + u"\\" + pszSubPath, fault.path)
                                                : ContainsNoCase(keyPath, fault.path);
    if (!bMatches) return false;
  }
  // A null value name matches a fault armed for the empty, default value name.
  if (!fault.bAnyValue && WideCompareNoCase(pszValueName != nullptr ? pszValueName : u"", fault.value.c_str()) != 0) {
    return false;
  }
  // Each match uses one failure; after nCount matches the fault stops applying.
  --fault.nCount;
  return true;
}

void SetValue(tRegKey& key, const WCHAR* pszName, DWORD dwType, const BYTE* pData, DWORD cbData) {
  // The copy is made before the key is touched, so a failed allocation leaves the key as it was.
  std::vector<BYTE> data(pData, pData + cbData);
  if (tRegValue* value = key.FindValue(pszName)) {
    value->dwType = dwType;
    // swap cannot throw, so an existing value changes type and data together.
    value->data.swap(data);
    return;
  }
  tRegValue added{pszName != nullptr ? WideString(pszName) : WideString(), dwType, std::move(data)};
  key.values.push_back(std::move(added));  // the values move without throwing: all or nothing
}

void SimRegistryReset() {
  tRegistryLock locked;
  // The fresh tree is built before the old one is touched. The old tree is then marked deleted so
  // handles still open on it report ERROR_KEY_DELETED, and both fault slots are disarmed.
  std::shared_ptr<tRegKey> fresh = NewMachineTree();
  MarkDeleted(*locked.reg.root);
  locked.reg.root = std::move(fresh);
  locked.reg.faults[0] = locked.reg.faults[1] = tRegFault{};
}

void SimRegistryFailNext(eSimRegistryAccess access, int count, const WCHAR* pszPath, const WCHAR* pszValueName) {
  tRegistryLock locked;
  // Replaces any fault armed for this access. A null path matches every key, and a null value name
  // matches every value.
  tRegFault& fault = locked.reg.faults[access];
  fault.nCount = count;
  fault.path = pszPath != nullptr ? WideString(pszPath) : WideString();
  fault.bAnyValue = pszValueName == nullptr;
  fault.value = pszValueName != nullptr ? WideString(pszValueName) : WideString();
}
