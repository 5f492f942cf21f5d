/*
 * Win32-style registry calls over the shared in-memory tree of registry_tree.h. Each call that
 * reaches a key takes tRegistryLock and then resolves its HKEY through KeyOf and UsableKey. A
 * handle is one of the two predefined roots, or a heap HKEY__ that is in the open-handle set, and
 * UsableKey checks the rights recorded in it. Most calls then ask TakeInjectedFault whether to
 * fail before they read or change anything, and only then look up or edit keys and values. Handles
 * hold their key by shared_ptr, so a handle on a deleted key stays usable as a handle and reports
 * ERROR_KEY_DELETED. Every body runs inside ReturnOnOutOfMemory with ERROR_NOT_ENOUGH_MEMORY as
 * its failure value.
 */
#include <cstring>
#include <set>

#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_tree.h"
#include "platform/registry/sim.h"

// An open key: the key itself and the rights it was opened with.
struct HKEY__ {
  // Null only between NewHandle and the point where RegCreateKeyExW has its key; the handle is not
  // returned before then.
  std::shared_ptr<tRegKey> key;
  // The samDesired given when the handle was made, stored unchecked; UsableKey compares it with
  // the right each call needs.
  REGSAM access;
};

namespace {

// The live HKEY__ pointers. A handle is dereferenced only after it is found here, so a closed or
// made-up HKEY gives ERROR_INVALID_HANDLE instead of being read.
std::set<HKEY>& OpenHandles() {
  static CLasting<std::set<HKEY>> handles;  // guarded by the registry's lock
  return *handles;
}

// The rights of the two predefined keys, which have no HKEY__ to record any.
constexpr REGSAM kFullAccess = KEY_ALL_ACCESS;

// Resolves a handle under the lock: a predefined key or an open one; null when unknown.
std::shared_ptr<tRegKey> KeyOf(tRegistry& reg, HKEY hKey, REGSAM* pAccess) {
  *pAccess = kFullAccess;
  // \Registry\Machine is built by NewMachineTree, and FindSubkey walks to it without allocating.
  if (hKey == HKEY_LOCAL_MACHINE) return FindSubkey(reg.root, u"Machine");
  // CreateSubkey brings Software\Classes back if RegDeleteKeyW removed it; while the path exists
  // it only walks it.
  if (hKey == HKEY_CLASSES_ROOT) {
    bool created;  // found without memory while it is there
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
  // Unknown handle first, then deletion, then rights: a deleted key reports ERROR_KEY_DELETED
  // whatever its rights. A needed of 0 passes any rights.
  if (!*pKey) return ERROR_INVALID_HANDLE;
  if ((*pKey)->bDeleted) return ERROR_KEY_DELETED;
  if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// A handle on the key (null: one set later); std::bad_alloc leaves nothing open.
HKEY NewHandle(const std::shared_ptr<tRegKey>& key, REGSAM access) {
  // If insert throws, the unique_ptr still owns the HKEY__ and frees it; the caller gets ownership
  // only once the set holds the pointer.
  auto handle = std::make_unique<HKEY__>(HKEY__{key, access});
  OpenHandles().insert(handle.get());
  return handle.release();
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies data into a caller's buffer of *pcb bytes: ERROR_MORE_DATA (with the size needed) when it
// does not fit, just the size without a buffer.
LONG CopyOut(const BYTE* data, DWORD cb, LPBYTE pOut, LPDWORD pcb) {
  // A buffer without a size is an error; with no buffer and no size there is nothing to report.
  if (pOut != nullptr && pcb == nullptr) return ERROR_INVALID_PARAMETER;
  if (pcb == nullptr) return ERROR_SUCCESS;
  // room keeps the caller's size because *pcb is overwritten with the needed size even when the
  // data then does not fit. Example: 8 bytes stored, *pcb 4 and a buffer: *pcb becomes 8,
  // ERROR_MORE_DATA, nothing copied.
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
  // The size counts the terminator: "Run" needs *pcch of at least 4, and *pcch then becomes 3. On
  // ERROR_MORE_DATA *pcch keeps the caller's value and nothing is written.
  if (*pcch < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(pOut, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *pcch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// A stored string may lack its terminator (two for a multi-string): the zero bytes RegGetValueW
// adds after the even part of the data, as whole characters.
DWORD MissingTerminator(const std::vector<BYTE>& data, DWORD type) {
  // Only whole characters count, so an odd last byte is dropped. Example: REG_SZ bytes 41 00 end
  // in one zero byte (the high byte of the character), so (2 - 1 + 1) rounded to even adds 2.
  // Bytes 41 00 00 00 end in two zeros and add 0. Empty data adds the full 2, or 4 for a
  // multi-string.
  const size_t cb = data.size() & ~size_t{1};
  const size_t terminator = type == REG_MULTI_SZ ? 4 : 2;
  size_t zeros = 0;
  while (zeros < terminator && zeros < cb && data[cb - 1 - zeros] == 0) ++zeros;
  return static_cast<DWORD>((terminator - zeros + 1) & ~size_t{1});
}

// Any other type maps to 0, so RegGetValueW rejects it with ERROR_UNSUPPORTED_TYPE under every
// flag, RRF_RT_ANY included.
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

constexpr LONG kOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;

}  // namespace

// The number of handles opened and not yet closed, read under the registry lock that guards the
// set.
size_t SimRegistryOpenHandleCount() {
  tRegistryLock locked;
  return OpenHandles().size();
}

// Each call reports memory that runs out as ERROR_NOT_ENOUGH_MEMORY and leaves the registry as it was.

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> base;
    // Any known, undeleted handle may open an existing subkey; KEY_CREATE_SUB_KEY is asked only
    // when something must be created.
    if (LONG error = UsableKey(locked.reg, hKey, 0, &base); error != ERROR_SUCCESS) return error;
    // A null or empty lpSubKey finds base itself, giving a second handle on hKey's key with
    // REG_OPENED_EXISTING_KEY.
    std::shared_ptr<tRegKey> key = FindSubkey(base, lpSubKey);
    // base already passed the first check, so this second check can fail only on rights.
    if (!key && UsableKey(locked.reg, hKey, KEY_CREATE_SUB_KEY, &base) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
    // An injected write fault applies only when a key would be created, matched on base's path
    // followed by lpSubKey.
    if (!key && TakeInjectedFault(locked.reg, kSimRegistryWrite, base->path, lpSubKey, nullptr)) return kOutOfMemory;
    // The handle first: a key is never created for a handle that cannot be had.
    HKEY handle = NewHandle(nullptr, samDesired);
    bool created = false;
    if (!key) {
      try {
        key = CreateSubkey(base, lpSubKey, &created);
      } catch (const std::bad_alloc&) {
        // A throw from CreateSubkey means nothing was created. The handle, already in the set, is
        // removed and freed before the bad_alloc goes on to ReturnOnOutOfMemory.
        OpenHandles().erase(handle);
        delete handle;
        throw;
      }
    }
    handle->key = key;
    *phkResult = handle;
    // created stays false on the path where the key already existed.
    if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// samDesired is stored as given, and no injected fault applies; a null or empty lpSubKey opens a
// new handle on hKey's own key.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> base;
    if (LONG error = UsableKey(locked.reg, hKey, 0, &base); error != ERROR_SUCCESS) return error;
    std::shared_ptr<tRegKey> key = FindSubkey(base, lpSubKey);
    if (!key) return ERROR_FILE_NOT_FOUND;
    *phkResult = NewHandle(key, samDesired);
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY hKey) {
  // The predefined keys never enter the set, so closing one does nothing and takes no lock.
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    // Erasing before the delete makes a second close of the same pointer fail with
    // ERROR_INVALID_HANDLE.
    if (OpenHandles().erase(hKey) == 0) return ERROR_INVALID_HANDLE;
    // Dropping the HKEY__ releases its share of the key, which lives on while the tree or other
    // handles hold it.
    delete hKey;
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // Null data is accepted only with zero length, which stores an empty value.
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    if (LONG error = UsableKey(locked.reg, hKey, KEY_SET_VALUE, &key); error != ERROR_SUCCESS) return error;
    // The fault is taken after the rights check, so a denied call uses none up.
    if (TakeInjectedFault(locked.reg, kSimRegistryWrite, key->path, nullptr, lpValueName)) return kOutOfMemory;
    // A value of the same name, compared without case, has its type and data replaced; otherwise
    // the value is appended.
    SetValue(*key, lpValueName, dwType, lpData, cbData);
    return ERROR_SUCCESS;
  });
}

// The stored bytes come back as they are, with no terminator added. *lpType is written even when
// the data then does not fit.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    if (LONG error = UsableKey(locked.reg, hKey, KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) return error;
    if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, nullptr, lpValueName)) return kOutOfMemory;
    const tRegValue* value = key->FindValue(lpValueName);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (lpType != nullptr) *lpType = value->dwType;
    return CopyOut(value->data.data(), static_cast<DWORD>(value->data.size()), lpData, lpcbData);
  });
}

LONG RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                  LPDWORD pcbData) {
  // A flag word with no RRF_RT_ bit could match no type.
  if ((dwFlags & RRF_RT_ANY) == 0 || (pvData != nullptr && pcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  // Read before anything overwrites *pcbData; RRF_ZEROONFAILURE clears this many bytes.
  const DWORD room = pcbData != nullptr ? *pcbData : 0;
  const LONG result = ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    if (LONG error = UsableKey(locked.reg, hkey, KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) return error;
    // Only hkey's rights are checked. The subkey is reached through the tree, where deleted keys
    // are no longer linked.
    if (lpSubKey != nullptr && *lpSubKey != 0) {
      key = FindSubkey(key, lpSubKey);
      if (!key) return ERROR_FILE_NOT_FOUND;
    }
    if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, nullptr, lpValue)) return kOutOfMemory;
    const tRegValue* value = key->FindValue(lpValue);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // The filter comes before *pdwType is written, so a mismatch leaves *pdwType untouched.
    if ((TypeFlag(value->dwType) & dwFlags) == 0) return ERROR_UNSUPPORTED_TYPE;
    if (pdwType != nullptr) *pdwType = value->dwType;
    if (!IsStringType(value->dwType)) {
      return CopyOut(value->data.data(), static_cast<DWORD>(value->data.size()), static_cast<LPBYTE>(pvData), pcbData);
    }
    // A string comes back with its terminators, added here when the stored data lacks them.
    const DWORD cbStored = static_cast<DWORD>(value->data.size() & ~size_t{1});
    // Example: REG_SZ "AB" stored as 4 bytes with no terminator: cbStored 4, cbAdded 2, *pcbData
    // 6. With room of at least 6, four bytes are copied and two zero bytes follow.
    const DWORD cbAdded = MissingTerminator(value->data, value->dwType);
    // pcbData null implies pvData null (checked on entry), so only the type was asked for.
    if (pcbData == nullptr) return ERROR_SUCCESS;
    *pcbData = cbStored + cbAdded;
    if (pvData == nullptr) return ERROR_SUCCESS;
    if (room < cbStored + cbAdded) return ERROR_MORE_DATA;
    auto* out = static_cast<BYTE*>(pvData);
    if (cbStored != 0) std::memcpy(out, value->data.data(), cbStored);
    std::memset(out + cbStored, 0, cbAdded);
    return ERROR_SUCCESS;
  });
  // Outside the lambda, so an out-of-memory failure also clears the buffer. ERROR_MORE_DATA clears
  // it too, and the whole caller-given size is zeroed.
  if (result != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) != 0 && pvData != nullptr) {
    std::memset(pvData, 0, room);
  }
  return result;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    // Splitting allocates, so it runs before the lock, still inside ReturnOnOutOfMemory.
    WideString parentPath, name;
    SplitLastName(lpSubKey, &parentPath, &name);
    // An empty or all-backslash path names no key.
    if (name.empty()) return ERROR_INVALID_PARAMETER;
    tRegistryLock locked;
    std::shared_ptr<tRegKey> base;
    // No particular right is asked of hKey, only a known, undeleted handle.
    if (LONG error = UsableKey(locked.reg, hKey, 0, &base); error != ERROR_SUCCESS) return error;
    std::shared_ptr<tRegKey> parent = FindSubkey(base, parentPath.c_str());
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->subkeys.find(name);
    if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys is deleted.
    if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
    if (TakeInjectedFault(locked.reg, kSimRegistryWrite, it->second->path, nullptr, nullptr)) return kOutOfMemory;
    // Set before the erase, which invalidates the iterator; open handles on the key then report
    // ERROR_KEY_DELETED. The erase cannot throw, so nothing fails once the fault check has passed.
    it->second->bDeleted = true;
    parent->subkeys.erase(it);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    if (LONG error = UsableKey(locked.reg, hKey, KEY_SET_VALUE, &key); error != ERROR_SUCCESS) return error;
    const tRegValue* value = key->FindValue(lpValueName);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Checked only for a value that exists, so a missing value uses no fault up.
    if (TakeInjectedFault(locked.reg, kSimRegistryWrite, key->path, nullptr, lpValueName)) return kOutOfMemory;
    // value points into key->values, so its distance from data() is its index.
    key->values.erase(key->values.begin() + (value - key->values.data()));
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME) {
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    if (LONG error = UsableKey(locked.reg, hKey, KEY_ENUMERATE_SUB_KEYS, &key); error != ERROR_SUCCESS) return error;
    // Subkeys are in the map's case-insensitive name order; std::advance walks dwIndex steps from
    // the first.
    if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key->subkeys.begin();
    std::advance(it, dwIndex);
    // lpName and lpcchName are both required. A short buffer gives ERROR_MORE_DATA with *lpcchName
    // unchanged and no class written.
    if (LONG error = CopyName(it->second->name, lpName, lpcchName); error != ERROR_SUCCESS) return error;
    // No class is stored, so an empty one is copied whenever both class arguments are given.
    if (lpClass != nullptr && lpcchClass != nullptr) return CopyName(WideString(), lpClass, lpcchClass);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  return ReturnOnOutOfMemory(kOutOfMemory, [&]() -> LONG {
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key;
    if (LONG error = UsableKey(locked.reg, hKey, KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) return error;
    // Indices follow creation order; deleting a value shifts later ones down by one.
    if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    const tRegValue& value = key->values[dwIndex];
    // The fault is matched on this value's name.
    if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, nullptr, value.name.c_str())) return kOutOfMemory;
    // The name comes first; if it does not fit, neither type nor data is written.
    if (LONG error = CopyName(value.name, lpValueName, lpcchValueName); error != ERROR_SUCCESS) return error;
    if (lpType != nullptr) *lpType = value.dwType;
    // *lpcbData gets the full size even when the data does not fit.
    return CopyOut(value.data.data(), static_cast<DWORD>(value.data.size()), lpData, lpcbData);
  });
}
