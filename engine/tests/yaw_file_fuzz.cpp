// The processing object's RIFF reader (the yaw file its debug dump loads) on any file: a file is
// loaded whole or not at all, and nothing is allocated for data the file does not hold (the
// executable counts its heap requests through the linker).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/debug_dump.h"
#include "platform/base/wide_string.h"
#include "testing/heap_counter.h"

namespace {
std::u16string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/yaw_file_fuzz_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  g_path = WideFromUtf8(name);
  std::atexit([] { std::remove(Utf8FromWide(g_path.c_str()).c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(Utf8FromWide(g_path.c_str()).c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  fyndel::CYawInputFile yaw;
  TakeLargestHeapRequest();
  const bool loaded = yaw.Load(g_path.c_str());
  // Nothing larger than the file (or a path's text) is asked for, whatever its chunks claim.
  if (TakeLargestHeapRequest() > std::max<size_t>(size, 1024)) __builtin_trap();
  if (loaded != (yaw.pData != nullptr)) __builtin_trap();
  if (loaded && (yaw.cbData == 0 || yaw.cbData > size)) __builtin_trap();
  if (!loaded && yaw.cbData != 0) __builtin_trap();
  return 0;
}
