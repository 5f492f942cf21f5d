// What fuzz targets share: operands read off the fuzzer's bytes, and a check that stops the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A value of type T from the next bytes (zero bytes past the end); p moves on.
template <class T>
T TakeFuzzInput(const uint8_t*& p, const uint8_t* end) {
  T v{};
  const size_t n = std::min(sizeof v, static_cast<size_t>(end - p));
  std::memcpy(&v, p, n);
  p += n;
  return v;
}

// A property the target must keep: its failure is a crash the fuzzer reports and keeps.
inline void RequireFuzzProperty(bool condition) {
  if (!condition) std::abort();
}
