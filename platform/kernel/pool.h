// Kernel pool: tagged allocations from non-paged and paged pool.
#pragma once

#include <windows.h>

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// A pool tag written as the four characters that appear in memory, "TFil" for example.
constexpr ULONG MakePoolTag(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<uint8_t>(text[0])) | static_cast<ULONG>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<uint8_t>(text[2])) << 16 | static_cast<ULONG>(static_cast<uint8_t>(text[3])) << 24;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);
