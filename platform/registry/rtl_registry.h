// The kernel's registry routines, on the same registry as the Reg* functions (registry.h).
#pragma once

#include "platform/base/wide_string.h"
#include "platform/registry/registry.h"

// What a path is relative to: only absolute paths ("\Registry\Machine\...") are served.
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_OPTIONAL 0x80000000u  // a missing key is not an error

// Query table entry flags.
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
// With DIRECT: the value must have the type in the high byte of DefaultType
// ((type << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | default's type), else STATUS_OBJECT_TYPE_MISMATCH.
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                                PVOID Context, PVOID EntryContext);

struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
typedef RTL_QUERY_REGISTRY_TABLE* PRTL_QUERY_REGISTRY_TABLE;

// Writes one value; the key is created when its parent exists.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength);
// Runs the table (ended by an entry without routine and name) against the key's values.
// An entry with a query routine calls it for its value (or default), and without a name for every
// value of the key; a routine's failure ends the query with its status.
// A DIRECT entry stores the value (or its default, when absent) at EntryContext as the kernel does,
// whatever the destination really is:
// - a string type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ): EntryContext is taken for a
//   UNICODE_STRING; with a buffer the text is copied into it (STATUS_BUFFER_TOO_SMALL when it does
//   not fit), without one a buffer is allocated from paged pool (ExFreePool releases it);
// - any other type of at most 4 bytes: that many bytes are copied;
// - anything longer: EntryContext must begin with a LONG whose magnitude is the destination's size;
//   negative, the data alone is stored there; positive, its length, its type and then the data.
// So a DWORD destination handed a value of another type is overrun or misread, as on a real
// kernel, unless RTL_QUERY_REGISTRY_TYPECHECK is asked.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);
