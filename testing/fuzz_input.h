// What fuzz targets share: operands read off the fuzzer's bytes (zero bytes past the end, so any
// input, the empty one too, describes a whole case), and a check that stops the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The same reading as an object that keeps its place: bytes, words and dwords little-endian.
class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* p, size_t n) : data(p), size(n) {}
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Dword() { return Word() | static_cast<uint32_t>(Word()) << 16; }
  size_t Left() const { return at < size ? size - at : 0; }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = Byte();
    return out;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};
