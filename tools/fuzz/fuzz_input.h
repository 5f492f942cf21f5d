// The bytes of one fuzz input, taken from the front; past the end every read is 0, so any input,
// the empty one too, describes a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* p, size_t n) : data(p), size(n) {}
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Dword() { return Word() | static_cast<uint32_t>(Word()) << 16; }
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
