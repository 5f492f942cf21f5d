#include <cstring>

#include "registry/registry_tree.h"
#include "registry/rtl_registry.h"

namespace {

constexpr ULONG kRelativeToMask = 0x0000FFFF;

// The path below \Registry of an absolute path; false for anything else.
bool RegistryRelativePath(ULONG relativeTo, PCWSTR path, WideString* pRelative) {
  if ((relativeTo & kRelativeToMask) != RTL_REGISTRY_ABSOLUTE || path == nullptr) return false;
  WideString folded = WideLowerCase(path);
  const WideString prefix = u"\\registry\\";
  if (folded.compare(0, prefix.size(), prefix) != 0) return false;
  *pRelative = WideString(path + prefix.size());
  return true;
}

// A direct destination here is a DWORD: values that fit are copied, the rest refused.
NTSTATUS CopyDirect(ULONG type, const void* data, ULONG length, PVOID destination) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || length > sizeof(ULONG)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (length != 0) std::memcpy(destination, data, length);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
  WideString relative;
  if (!RegistryRelativePath(RelativeTo, Path, &relative)) return STATUS_INVALID_PARAMETER;
  if (ValueData == nullptr && ValueLength != 0) return STATUS_INVALID_PARAMETER;
  WideString parentPath, name;
  SplitLastName(relative.c_str(), &parentPath, &name);
  tRegistryLock locked;
  std::shared_ptr<tRegKey> parent = FindSubkey(locked.reg.root, parentPath.c_str());
  if (!parent || name.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  bool created;
  std::shared_ptr<tRegKey> key = FindSubkey(parent, name.c_str());
  if (TakeInjectedFault(locked.reg, kSimRegistryWrite, parent->path + u"\\" + name, ValueName)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!key) key = CreateSubkey(parent, name.c_str(), &created);
  SetValue(*key, ValueName, ValueType, static_cast<const BYTE*>(ValueData), ValueLength);
  return STATUS_SUCCESS;
}

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID,
                                PVOID) {
  WideString relative;
  if (!RegistryRelativePath(RelativeTo, Path, &relative) || QueryTable == nullptr) return STATUS_INVALID_PARAMETER;
  tRegistryLock locked;
  std::shared_ptr<tRegKey> key = FindSubkey(locked.reg.root, relative.c_str());
  if (!key) return (RelativeTo & RTL_REGISTRY_OPTIONAL) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
  for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine != nullptr || entry->Name != nullptr;
       ++entry) {
    if (entry->QueryRoutine != nullptr || (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) == 0 || entry->Name == nullptr ||
        entry->EntryContext == nullptr) {
      return STATUS_INVALID_PARAMETER;
    }
    if (TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, entry->Name)) return STATUS_INSUFFICIENT_RESOURCES;
    const tRegValue* value = key->FindValue(entry->Name);
    NTSTATUS status = STATUS_SUCCESS;
    if (value != nullptr) {
      status = CopyDirect(value->dwType, value->data.data(), static_cast<ULONG>(value->data.size()),
                          entry->EntryContext);
    } else if (entry->DefaultType != REG_NONE && entry->DefaultData != nullptr) {
      status = CopyDirect(entry->DefaultType, entry->DefaultData, entry->DefaultLength, entry->EntryContext);
    } else if ((entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
      status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
