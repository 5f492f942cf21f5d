// The capability export's arguments as any caller may pass them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpl/halvex_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  WORD ids[2];
  std::memcpy(ids, data, sizeof ids);
  int flags = -1;
  ZarvoGetSupport3rdPartyEffects(&flags, ids[0], ids[1]);
  // Only the four flags of the support word's bits can ever come out.
  if ((flags & ~0x7002) != 0) __builtin_trap();
  return 0;
}
