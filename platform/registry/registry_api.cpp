#include <cstring>
#include <set>

#include "platform/registry/registry.h"
#include "platform/registry/registry_tree.h"

// An open key: the key itself and the rights it was opened with.
struct HKEY__ {
  std::shared_ptr<tRegKey> key;
  REGSAM access;
};

namespace {

std::set<HKEY>& OpenHandles() {
  static auto* handles = new std::set<HKEY>;  // guarded by the registry's lock
  return *handles;
}

constexpr REGSAM kFullAccess = KEY_ALL_ACCESS;

// Resolves a handle under the lock: a predefined key or an open one; null when unknown.
std::shared_ptr<tRegKey> KeyOf(tRegistry& reg, HKEY hKey, REGSAM* pAccess) {
  *pAccess = kFullAccess;
  if (hKey == HKEY_LOCAL_MACHINE) return FindSubkey(reg.root, u"Machine");
  if (hKey == HKEY_CLASSES_ROOT) {
    bool created;
    return CreateSubkey(reg.root, u"Machine\\Software\\Classes", &created);
  }
  if (OpenHandles().count(hKey) == 0) return nullptr;
  *pAccess = hKey->access;
  return hKey->key;
}

// The key of a handle that must allow `needed`; the error otherwise.
LONG UsableKey(tRegistry& reg, HKEY hKey, REGSAM needed, std::shared_ptr<tRegKey>* pKey) {
  REGSAM access;
  *pKey = KeyOf(reg, hKey, &access);
  if (!*pKey) return ERROR_INVALID_HANDLE;
  if ((*pKey)->bDeleted) return ERROR_KEY_DELETED;
  if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

HKEY NewHandle(const std::shared_ptr<tRegKey>& key, REGSAM access) {
  HKEY handle = new HKEY__{key, access};
  OpenHandles().insert(handle);
  return handle;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies data into a caller's buffer of *pcb bytes: ERROR_MORE_DATA (with the size needed) when it
// does not fit, just the size without a buffer.
LONG CopyOut(const BYTE* data, DWORD cb, LPBYTE pOut, LPDWORD pcb) {
  if (pOut != nullptr && pcb == nullptr) return ERROR_INVALID_PARAMETER;
  if (pcb == nullptr) return ERROR_SUCCESS;
  DWORD room = *pcb;
  *pcb = cb;
  if (pOut == nullptr) return ERROR_SUCCESS;
  if (room < cb) return ERROR_MORE_DATA;
  if (cb != 0) std::memcpy(pOut, data, cb);
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *pcch characters; on success *pcch is the
// length without the terminator.
LONG CopyName(const WideString& name, LPWSTR pOut, LPDWORD pcch) {
  if (pOut == nullptr || pcch == nullptr) return ERROR_INVALID_PARAMETER;
  if (*pcch < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(pOut, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *pcch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  tRegistryLock locked;
  std::shared_ptr<tRegKey> base;
  if (LONG error = UsableKey(locked.reg, hKey, 0, &base); error != ERROR_SUCCESS) return error;
  std::shared_ptr<tRegKey> key = FindSubkey(base, lpSubKey);
  bool created = false;
  if (!key) {
    if (UsableKey(locked.reg, hKey, KEY_CREATE_SUB_KEY, &base) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
    if (TakeInjectedFault(locked.reg, kSimRegistryWrite, base->path + u"\\" + lpSubKey, nullptr)) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    key = CreateSubkey(base, lpSubKey, &created);
  }
  *phkResult = NewHandle(key, samDesired);
  if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  tRegistryLock locked;
  std::shared_ptr<tRegKey> base;
  if (LONG error = UsableKey(locked.reg, hKey, 0, &base); error != ERROR_SUCCESS) return error;
  std::shared_ptr<tRegKey> key = FindSubkey(base, lpSubKey);
  if (!key) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(key, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  tRegistryLock locked;
  if (OpenHandles().erase(hKey) == 0) return ERROR_INVALID_HANDLE;
  delete hKey;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  tRegistryLock locked;
  std::shared_ptr<tRegKey> key;
  if (LONG error = UsableKey(locked.reg, hKey, KEY_SET_VALUE, &key); error != ERROR_SUCCESS) return error;
  if (TakeInjectedFault(locked.reg, kSimRegistryWrite, key->path, lpValueName)) return ERROR_NOT_ENOUGH_MEMORY;
  SetValue(*key, lpValueName, dwType, lpData, cbData);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  tRegistryLock locked;
  std::shared_ptr<tRegKey> key;
  if (LONG error = UsableKey(locked.reg, hKey, KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) return error;
  if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, lpValueName)) return ERROR_NOT_ENOUGH_MEMORY;
  const tRegValue* value = key->FindValue(lpValueName);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  if (lpType != nullptr) *lpType = value->dwType;
  return CopyOut(value->data.data(), static_cast<DWORD>(value->data.size()), lpData, lpcbData);
}

LONG RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                  LPDWORD pcbData) {
  if ((dwFlags & RRF_RT_ANY) == 0 || (pvData != nullptr && pcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  const DWORD room = pcbData != nullptr ? *pcbData : 0;
  LONG result;
  {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    result = UsableKey(locked.reg, hkey, KEY_QUERY_VALUE, &key);
    if (result == ERROR_SUCCESS && lpSubKey != nullptr && *lpSubKey != 0) {
      key = FindSubkey(key, lpSubKey);
      if (!key) result = ERROR_FILE_NOT_FOUND;
    }
    const tRegValue* value = nullptr;
    if (result == ERROR_SUCCESS) {
      if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, lpValue)) {
        result = ERROR_NOT_ENOUGH_MEMORY;
      } else if ((value = key->FindValue(lpValue)) == nullptr) {
        result = ERROR_FILE_NOT_FOUND;
      } else if ((TypeFlag(value->dwType) & dwFlags) == 0) {
        result = ERROR_UNSUPPORTED_TYPE;
      }
    }
    if (result == ERROR_SUCCESS) {
      std::vector<BYTE> data = value->data;
      // A stored string may lack its terminator (two for a multi-string); the caller gets them.
      if (IsStringType(value->dwType)) {
        data.resize(data.size() & ~size_t{1});
        const size_t terminator = value->dwType == REG_MULTI_SZ ? 4 : 2;
        auto terminated = [&] {
          if (data.size() < terminator) return false;
          for (size_t i = 1; i <= terminator; ++i) {
            if (data[data.size() - i] != 0) return false;
          }
          return true;
        };
        while (!terminated()) data.insert(data.end(), 2, 0);
      }
      if (pdwType != nullptr) *pdwType = value->dwType;
      result = CopyOut(data.data(), static_cast<DWORD>(data.size()), static_cast<LPBYTE>(pvData), pcbData);
    }
  }
  if (result != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) != 0 && pvData != nullptr) {
    std::memset(pvData, 0, room);
  }
  return result;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  WideString parentPath, name;
  SplitLastName(lpSubKey, &parentPath, &name);
  if (name.empty()) return ERROR_INVALID_PARAMETER;
  tRegistryLock locked;
  std::shared_ptr<tRegKey> base;
  if (LONG error = UsableKey(locked.reg, hKey, 0, &base); error != ERROR_SUCCESS) return error;
  std::shared_ptr<tRegKey> parent = FindSubkey(base, parentPath.c_str());
  if (!parent) return ERROR_FILE_NOT_FOUND;
  auto it = parent->subkeys.find(WideLowerCase(name.c_str()));
  if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
  if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
  if (TakeInjectedFault(locked.reg, kSimRegistryWrite, it->second->path, nullptr)) return ERROR_NOT_ENOUGH_MEMORY;
  it->second->bDeleted = true;
  parent->subkeys.erase(it);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  tRegistryLock locked;
  std::shared_ptr<tRegKey> key;
  if (LONG error = UsableKey(locked.reg, hKey, KEY_SET_VALUE, &key); error != ERROR_SUCCESS) return error;
  const tRegValue* value = key->FindValue(lpValueName);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  if (TakeInjectedFault(locked.reg, kSimRegistryWrite, key->path, lpValueName)) return ERROR_NOT_ENOUGH_MEMORY;
  key->values.erase(key->values.begin() + (value - key->values.data()));
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME) {
  tRegistryLock locked;
  std::shared_ptr<tRegKey> key;
  if (LONG error = UsableKey(locked.reg, hKey, KEY_ENUMERATE_SUB_KEYS, &key); error != ERROR_SUCCESS) return error;
  if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->subkeys.begin();
  std::advance(it, dwIndex);
  if (LONG error = CopyName(it->second->name, lpName, lpcchName); error != ERROR_SUCCESS) return error;
  if (lpClass != nullptr && lpcchClass != nullptr) return CopyName(WideString(), lpClass, lpcchClass);
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  tRegistryLock locked;
  std::shared_ptr<tRegKey> key;
  if (LONG error = UsableKey(locked.reg, hKey, KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) return error;
  if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const tRegValue& value = key->values[dwIndex];
  if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, value.name.c_str())) return ERROR_NOT_ENOUGH_MEMORY;
  if (LONG error = CopyName(value.name, lpValueName, lpcchValueName); error != ERROR_SUCCESS) return error;
  if (lpType != nullptr) *lpType = value.dwType;
  return CopyOut(value.data.data(), static_cast<DWORD>(value.data.size()), lpData, lpcbData);
}
