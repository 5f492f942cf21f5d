// The driver's build of the engine takes its memory from the driver: the primitives' memory hooks
// and the pool tag of the accumulators' block buffers. The driver binds them at DriverEntry,
// before it makes an engine, and so does a program that runs this build without the driver;
// until then every allocation of the build fails.
#pragma once

#include <windows.h>
#include "dsp/dsp.h"

namespace orvix {

struct tDriverMemory {
  tDspAllocator hooks;  // the primitives' blocks
  ULONG blockTag;       // the block buffers, taken from non-paged pool whole
};

// The record outlives every engine of the build; binding it again changes nothing.
void BindDriverMemory(const tDriverMemory* pMemory);

}  // namespace orvix
