#include "platform/registry/registry_tree.h"

#include "platform/base/thread_counts.h"

namespace {

tRegistry& TheRegistry() {
  static tRegistry* registry = new tRegistry;  // outlives every static destructor
  return *registry;
}

void MarkDeleted(tRegKey& key) {
  key.bDeleted = true;
  for (auto& [name, child] : key.subkeys) MarkDeleted(*child);
}

std::vector<WideString> Components(const WCHAR* pszPath) {
  std::vector<WideString> parts;
  WideString part;
  for (const WCHAR* p = pszPath; p != nullptr && *p != 0; ++p) {
    if (*p == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(*p);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::shared_ptr<tRegKey> NewKey(const WideString& parentPath, const WideString& name) {
  auto key = std::make_shared<tRegKey>();
  key->name = name;
  key->path = parentPath + u"\\" + name;
  return key;
}

void BuildMachineTree(tRegistry& reg) {
  reg.root = std::make_shared<tRegKey>();
  reg.root->name = u"Registry";
  reg.root->path = u"\\Registry";
  bool created;
  CreateSubkey(reg.root, u"Machine\\Software\\Classes", &created);
  CreateSubkey(reg.root, u"Machine\\System\\CurrentControlSet\\Services", &created);
}

bool ContainsNoCase(const WideString& text, const WideString& part) {
  return WideLowerCase(text.c_str()).find(WideLowerCase(part.c_str())) != WideString::npos;
}

}  // namespace

tRegistryLock::tRegistryLock() : reg(TheRegistry()), hold(reg.lock) {
  CountThreadFileOperation();  // every registry access is one
  if (!reg.root) BuildMachineTree(reg);
}

tRegValue* tRegKey::FindValue(const WCHAR* pszName) {
  WideString folded = WideLowerCase(pszName);
  for (tRegValue& value : values) {
    if (WideLowerCase(value.name.c_str()) == folded) return &value;
  }
  return nullptr;
}

std::shared_ptr<tRegKey> FindSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath) {
  std::shared_ptr<tRegKey> key = base;
  for (const WideString& part : Components(pszPath)) {
    auto it = key->subkeys.find(WideLowerCase(part.c_str()));
    if (it == key->subkeys.end()) return nullptr;
    key = it->second;
  }
  return key;
}

std::shared_ptr<tRegKey> CreateSubkey(const std::shared_ptr<tRegKey>& base, const WCHAR* pszPath, bool* pCreated) {
  std::shared_ptr<tRegKey> key = base;
  *pCreated = false;
  for (const WideString& part : Components(pszPath)) {
    std::shared_ptr<tRegKey>& slot = key->subkeys[WideLowerCase(part.c_str())];
    *pCreated = !slot;
    if (!slot) slot = NewKey(key->path, part);
    key = slot;
  }
  return key;
}

void SplitLastName(const WCHAR* pszPath, WideString* pParent, WideString* pName) {
  std::vector<WideString> parts = Components(pszPath);
  pParent->clear();
  pName->clear();
  if (parts.empty()) return;
  *pName = parts.back();
  for (size_t i = 0; i + 1 < parts.size(); ++i) *pParent += (i ? u"\\" : u"") + parts[i];
}

bool TakeInjectedFault(tRegistry& reg, eSimRegistryAccess access, const WideString& keyPath,
                       const WCHAR* pszValueName) {
  tRegFault& fault = reg.faults[access];
  if (fault.nCount <= 0) return false;
  if (!fault.path.empty() && !ContainsNoCase(keyPath, fault.path)) return false;
  if (!fault.bAnyValue && WideLowerCase(pszValueName) != WideLowerCase(fault.value.c_str())) return false;
  --fault.nCount;
  return true;
}

void SetValue(tRegKey& key, const WCHAR* pszName, DWORD dwType, const BYTE* pData, DWORD cbData) {
  tRegValue* value = key.FindValue(pszName);
  if (value == nullptr) {
    key.values.push_back({pszName != nullptr ? WideString(pszName) : WideString(), dwType, {}});
    value = &key.values.back();
  }
  value->dwType = dwType;
  value->data.assign(pData, pData + cbData);
}

void SimRegistryReset() {
  tRegistryLock locked;
  MarkDeleted(*locked.reg.root);
  BuildMachineTree(locked.reg);
  locked.reg.faults[0] = locked.reg.faults[1] = tRegFault{};
}

void SimRegistryFailNext(eSimRegistryAccess access, int count, const WCHAR* pszPath, const WCHAR* pszValueName) {
  tRegistryLock locked;
  tRegFault& fault = locked.reg.faults[access];
  fault.nCount = count;
  fault.path = pszPath != nullptr ? WideString(pszPath) : WideString();
  fault.bAnyValue = pszValueName == nullptr;
  fault.value = pszValueName != nullptr ? WideString(pszValueName) : WideString();
}
