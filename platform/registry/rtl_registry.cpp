/*
 * Kernel-side Rtl registry routines on the same in-memory tree as the Reg* calls; paths must be
 * absolute under \Registry. RtlWriteRegistryValue sets one value, creating at most the last key of
 * its path. RtlQueryRegistryValues works in two phases. Under the registry lock it checks the
 * query table and copies, for each entry, the named value or all of the key's values. After the
 * lock is released, RunEntry hands those copies to query routines or writes them to direct
 * destinations through CopyDirect. A hold can stop one query before it takes the lock, so a second
 * thread can act while it waits.
 */
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim_internal.h"
#include "platform/registry/registry_tree.h"
#include "platform/registry/rtl_registry.h"

namespace {

// The low word of RelativeTo picks the base; higher bits are flags such as RTL_REGISTRY_OPTIONAL.
constexpr ULONG kRelativeToMask = 0x0000FFFF;

// The path below \Registry of an absolute path; false for anything else.
bool RegistryRelativePath(ULONG relativeTo, PCWSTR path, WideString* pRelative) {
  // Example: "\REGISTRY\Machine\System" gives "Machine\System" in its own case. "\Registry"
  // without a trailing backslash is refused, and so is any base other than RTL_REGISTRY_ABSOLUTE.
  if ((relativeTo & kRelativeToMask) != RTL_REGISTRY_ABSOLUTE || path == nullptr) return false;
  WideString folded = WideLowerCase(path);
  const WideString prefix = u"\\registry\\";
  if (folded.compare(0, prefix.size(), prefix) != 0) return false;
  *pRelative = WideString(path + prefix.size());
  return true;
}

// The pool tag of string buffers that CopyDirect allocates for the caller.
constexpr ULONG kRtlStringTag = MakePoolTag("Rtl ");

bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// What the kernel does with a direct entry's destination; see rtl_registry.h.
NTSTATUS CopyDirect(ULONG type, const void* data, ULONG length, PVOID destination) {
  if (IsStringType(type)) {
    auto* text = static_cast<UNICODE_STRING*>(destination);
    // Capped so that the length plus one terminator fits a USHORT: 0xFFFC + 2 = 0xFFFE.
    if (length > 0xFFFC) return STATUS_BUFFER_TOO_SMALL;
    // A null Buffer asks for one: the length plus one WCHAR from paged pool, which the caller then
    // holds.
    if (text->Buffer == nullptr) {
      text->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, length + sizeof(WCHAR), kRtlStringTag));
      if (text->Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      text->MaximumLength = static_cast<USHORT>(length + sizeof(WCHAR));
    } else if (length > text->MaximumLength) {
      // A caller's own buffer must take the whole data within MaximumLength.
      return STATUS_BUFFER_TOO_SMALL;
    }
    if (length != 0) std::memcpy(text->Buffer, data, length);
    // Length drops an odd last byte and one trailing zero character. Example: "AB" with its
    // terminator, 6 bytes, gives Length 4; 5 bytes give 4 as well.
    ULONG cb = length & ~1u;
    if (cb >= sizeof(WCHAR) && text->Buffer[cb / sizeof(WCHAR) - 1] == 0) cb -= sizeof(WCHAR);
    text->Length = static_cast<USHORT>(cb);
    return STATUS_SUCCESS;
  }
  // Up to four bytes, a REG_DWORD for one, go straight into the destination with no size header.
  if (length <= sizeof(ULONG)) {
    if (length != 0) std::memcpy(destination, data, length);
    return STATUS_SUCCESS;
  }
  // Larger data: the destination's first LONG gives its size. Negative means a raw buffer of -size
  // bytes that gets only the data. Otherwise size bytes receive the length, the type and then the
  // data. Example: size 16 with 8 bytes of data needs 8 + 8 = 16, which fits.
  LONG size;
  std::memcpy(&size, destination, sizeof size);
  auto* bytes = static_cast<uint8_t*>(destination);
  if (size < 0) {
    // Widened so that negating the most negative LONG cannot overflow.
    if (-static_cast<int64_t>(size) < length) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(bytes, data, length);
  } else {
    if (static_cast<uint64_t>(size) < uint64_t{length} + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(bytes, &length, sizeof(ULONG));
    std::memcpy(bytes + sizeof(ULONG), &type, sizeof(ULONG));
    std::memcpy(bytes + 2 * sizeof(ULONG), data, length);
  }
  return STATUS_SUCCESS;
}

// One value as an entry sees it: the stored one, or absent.
struct tFoundValue {
  // Set when an injected read failure matched this entry; the query fails at this entry.
  bool bFault = false;
  std::vector<tRegValue> values;  // the named value (none when absent), or every value of the key
};

// Runs one entry on what the lookup copied; allocates nothing, so once the routines run, memory
// cannot end the query halfway.
NTSTATUS RunEntry(PRTL_QUERY_REGISTRY_TABLE entry, tFoundValue& found, PVOID context) {
  // Entries before this one have already run when this status ends the query.
  if (found.bFault) return STATUS_INSUFFICIENT_RESOURCES;
  // The low bits of DefaultType are the default's type; the bits from
  // RTL_QUERY_REGISTRY_TYPECHECK_SHIFT up are the type a checked direct entry expects.
  const ULONG defaultType = entry->DefaultType & ((1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1);
  if (entry->QueryRoutine != nullptr) {
    // An unnamed entry calls the routine once per value of the key, in creation order; a named one
    // calls it at most once. A failing status ends the entry at once.
    for (tRegValue& v : found.values) {
      NTSTATUS status = entry->QueryRoutine(v.name.data(), v.dwType, v.data.data(), static_cast<ULONG>(v.data.size()),
                                            context, entry->EntryContext);
      if (!NT_SUCCESS(status)) return status;
    }
    // The default is offered only to a named entry that found nothing, and only when it has a type
    // and data.
    if (found.values.empty() && entry->Name != nullptr && defaultType != REG_NONE && entry->DefaultData != nullptr) {
      return entry->QueryRoutine(entry->Name, defaultType, entry->DefaultData, entry->DefaultLength, context,
                                 entry->EntryContext);
    }
    if (found.values.empty() && entry->Name != nullptr && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return STATUS_SUCCESS;
  }
  // Direct entries always have a name (checked while copying), so at most the one named value is
  // here.
  if (!found.values.empty()) {
    const tRegValue& v = found.values.front();
    // With type checking, the stored type must equal the expected type exactly.
    if ((entry->Flags & RTL_QUERY_REGISTRY_TYPECHECK) != 0 &&
        v.dwType != entry->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) {
      return STATUS_OBJECT_TYPE_MISMATCH;
    }
    return CopyDirect(v.dwType, v.data.data(), static_cast<ULONG>(v.data.size()), entry->EntryContext);
  }
  if (defaultType != REG_NONE && entry->DefaultData != nullptr) {
    return CopyDirect(defaultType, entry->DefaultData, entry->DefaultLength, entry->EntryContext);
  }
  return (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_SUCCESS;
}

// A query a test holds back (SimRegistryHoldNextQuery).
struct tQueryHold {
  std::mutex lock;
  std::condition_variable changed;
  WideString value;  // armed while not empty
  // Set while a query waits, for SimRegistryWaitHeld.
  bool bHeld = false;
  // Set by SimRegistryReleaseHold and cleared when a new hold is armed.
  bool bReleased = false;
};

tQueryHold& Hold() {
  static CLasting<tQueryHold> hold;
  return *hold;
}

// Runs before the registry lock is taken, so the waiting query blocks no other registry access.
// Only an entry whose name equals the armed name, without case, triggers it, and clearing the name
// first makes only one query wait.
void WaitIfHeld(PRTL_QUERY_REGISTRY_TABLE table) {
  tQueryHold& h = Hold();
  std::unique_lock<std::mutex> locked(h.lock);
  if (h.value.empty()) return;
  for (PRTL_QUERY_REGISTRY_TABLE entry = table; entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
    if (entry->Name == nullptr || WideCompareNoCase(entry->Name, h.value.c_str()) != 0) continue;
    h.value.clear();
    h.bHeld = true;
    h.changed.notify_all();
    // The wait releases h.lock, so SimRegistryWaitHeld and SimRegistryReleaseHold can get it.
    h.changed.wait(locked, [&] { return h.bReleased; });
    h.bHeld = false;
    return;
  }
}

}  // namespace

// Arms the hold for the next query whose table names pszValueName. The caller then uses
// SimRegistryWaitHeld and, after acting, SimRegistryReleaseHold.
void SimRegistryHoldNextQuery(const WCHAR* pszValueName) {
  std::lock_guard<std::mutex> locked(Hold().lock);
  Hold().value = pszValueName;
  Hold().bReleased = false;
}

// Returns once a query is waiting in WaitIfHeld.
void SimRegistryWaitHeld() {
  std::unique_lock<std::mutex> locked(Hold().lock);
  Hold().changed.wait(locked, [] { return Hold().bHeld; });
}

// Lets the waiting query go on; that query clears bHeld itself.
void SimRegistryReleaseHold() {
  std::lock_guard<std::mutex> locked(Hold().lock);
  Hold().bReleased = true;
  Hold().changed.notify_all();
}

// Memory that runs out gives STATUS_INSUFFICIENT_RESOURCES, the registry as it was.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
  SimRequireIrql(PASSIVE_LEVEL, "RtlWriteRegistryValue");
  if (ValueData == nullptr && ValueLength != 0) return STATUS_INVALID_PARAMETER;
  return ReturnOnOutOfMemory(STATUS_INSUFFICIENT_RESOURCES, [&]() -> NTSTATUS {
    WideString relative;
    if (!RegistryRelativePath(RelativeTo, Path, &relative)) return STATUS_INVALID_PARAMETER;
    WideString parentPath, name;
    // The last component is the key to write, and its parent must already exist. Example:
    // "\Registry\Machine\System\CurrentControlSet\Services\Foo" creates Foo below Services when it
    // is missing. A path with nothing after "\Registry\" gives STATUS_OBJECT_NAME_NOT_FOUND.
    SplitLastName(relative.c_str(), &parentPath, &name);
    tRegistryLock locked;
    std::shared_ptr<tRegKey> parent = FindSubkey(locked.reg.root, parentPath.c_str());
    if (!parent || name.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    std::shared_ptr<tRegKey> key = FindSubkey(parent, name.c_str());
    // Checked before any change, on the parent's path plus the key name, whether or not the key
    // exists.
    if (TakeInjectedFault(locked.reg, kSimRegistryWrite, parent->path, name.c_str(), ValueName)) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (key) {
      SetValue(*key, ValueName, ValueType, static_cast<const BYTE*>(ValueData), ValueLength);
      return STATUS_SUCCESS;
    }
    // A new key gets its value before it joins the tree.
    key = NewSubkey(*parent, name);
    SetValue(*key, ValueName, ValueType, static_cast<const BYTE*>(ValueData), ValueLength);
    LinkSubkey(*parent, key);
    return STATUS_SUCCESS;
  });
}

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID) {
  SimRequireIrql(PASSIVE_LEVEL, "RtlQueryRegistryValues");
  if (QueryTable == nullptr) return STATUS_INVALID_PARAMETER;
  // What every entry sees is copied under the registry's lock; the entries run after it, so a
  // query routine may use the registry itself. Memory that runs out while copying gives
  // STATUS_INSUFFICIENT_RESOURCES before any routine ran.
  std::vector<tFoundValue> found;
  const NTSTATUS looked = ReturnOnOutOfMemory(STATUS_INSUFFICIENT_RESOURCES, [&]() -> NTSTATUS {
    WideString relative;
    if (!RegistryRelativePath(RelativeTo, Path, &relative)) return STATUS_INVALID_PARAMETER;
    // Waited out before the lock, so a held query sees the registry as it is when released.
    WaitIfHeld(QueryTable);
    tRegistryLock locked;
    std::shared_ptr<tRegKey> key = FindSubkey(locked.reg.root, relative.c_str());
    // A missing key with RTL_REGISTRY_OPTIONAL succeeds with no entry run.
    if (!key) return (RelativeTo & RTL_REGISTRY_OPTIONAL) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    // The table ends at the first entry with neither QueryRoutine nor Name.
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine != nullptr || entry->Name != nullptr;
         ++entry) {
      const bool direct = (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) != 0;
      // A direct entry needs a name and a destination, any other entry a routine. A bad entry
      // anywhere fails the query before any routine runs.
      if ((direct && (entry->Name == nullptr || entry->EntryContext == nullptr)) ||
          (!direct && entry->QueryRoutine == nullptr)) {
        return STATUS_INVALID_PARAMETER;
      }
      // One record per entry, in table order. A fault is taken for each entry, an unnamed one
      // matching as the empty value name. Values are copied so routines run without the lock.
      tFoundValue& f = found.emplace_back();
      f.bFault = TakeInjectedFault(locked.reg, kSimRegistryRead, key->path, nullptr, entry->Name);
      if (entry->Name == nullptr) {
        f.values = key->values;
      } else if (const tRegValue* value = key->FindValue(entry->Name)) {
        f.values.push_back(*value);
      }
    }
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(looked)) return looked;
  size_t i = 0;
  // found lines up with the table entry by entry. The first failing entry's status ends the query,
  // and later entries do not run.
  for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; i < found.size(); ++entry, ++i) {
    NTSTATUS status = RunEntry(entry, found[i], Context);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
