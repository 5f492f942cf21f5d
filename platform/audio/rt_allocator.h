// The audio engine's real-time allocator: memory that real-time code may touch without faults.
#pragma once

#include "platform/base/status.h"

#define AE_E_OUTOFMEMORY E_OUTOFMEMORY

HRESULT AERT_Allocate(size_t cbSize, void** ppMemory);
HRESULT AERT_Free(void* pMemory);
