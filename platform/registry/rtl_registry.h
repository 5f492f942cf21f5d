// The kernel's registry routines, on the same registry as the Reg* functions (registry.h).
#pragma once

#include "registry/registry.h"

// What a path is relative to: only absolute paths ("\Registry\Machine\...") are served.
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_OPTIONAL 0x80000000u  // a missing key is not an error

// Query table entry flags: only direct queries of values up to a DWORD are served.
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020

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
// Runs the table (ended by an entry without routine and name) against the key's values. A direct
// entry copies the value, or its default when the value is absent, to EntryContext.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);
