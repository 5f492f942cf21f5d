// Builds preset blobs for tests, field by field, with the coefficient stream written by a bit
// writer of its own (least significant bit first, each group of 16 at the width asked or the least
// that holds it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct tTestPreset {
  uint8_t bVersion = 2;
  int64_t iSizeOverride = -1;  // the size field; -1: the blob's real size
  uint8_t bPresetId = 1;
  uint8_t bRateCode = 0;
  uint8_t bFilterMask = 0x1F;
  uint8_t bMaxWidth = 20;
  uint8_t bScaleExponent = 20;
  int16_t aiSendGain[5] = {};
  uint16_t awTailBins[12] = {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
  int16_t aiMix[10] = {};
  bool bNamed = true;
  std::string name = "test";
  // Partitions of 512 values in stream order; widths per group of 16 (0: the least that fits).
  std::vector<std::vector<int64_t>> partitions;
  std::vector<int> groupWidths;
};

class CBitWriter {
 public:
  void Write(int64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      if (nBits == 0) bytes.push_back(0);
      if ((static_cast<uint64_t>(value) >> i) & 1) bytes.back() |= static_cast<uint8_t>(1 << nBits);
      nBits = (nBits + 1) % 8;
    }
  }
  std::vector<uint8_t> bytes;

 private:
  int nBits = 0;
};

inline int LeastWidth(const int64_t* values, int count) {
  int width = 0;
  for (int i = 0; i < count; ++i) {
    while (values[i] * 2 < -(int64_t{1} << width) || values[i] * 2 >= (int64_t{1} << width)) ++width;
  }
  return width;
}

inline std::vector<uint8_t> BuildPresetBlob(const tTestPreset& p) {
  std::vector<uint8_t> b;
  auto byte = [&](int v) { b.push_back(static_cast<uint8_t>(v)); };
  auto word = [&](int v) {
    byte(v & 0xFF);
    byte((v >> 8) & 0xFF);
  };
  byte(p.bVersion);
  word(0), word(0);  // size, set below
  word(0x1234);      // serial
  byte(0), byte(0);  // c, d
  byte(p.bPresetId), byte(p.bRateCode), byte(p.bFilterMask), byte(p.bMaxWidth), byte(p.bScaleExponent);
  for (int16_t g : p.aiSendGain) word(g);
  for (uint16_t n : p.awTailBins) word(n);
  for (int16_t m : p.aiMix) word(m);
  byte(0);  // v
  if (p.bNamed) {
    byte(static_cast<int>(p.name.size()));
    for (char c : p.name) byte(c);
    byte(0);
  } else {
    byte(0xFF);
  }
  CBitWriter writer;
  size_t group = 0;
  for (const auto& partition : p.partitions) {
    for (size_t g = 0; g < partition.size(); g += 16, ++group) {
      int width = group < p.groupWidths.size() ? p.groupWidths[group] : 0;
      if (width == 0) width = LeastWidth(&partition[g], 16);
      writer.Write(width, 5);
      // Wider than the maximum: the values are written shifted right, and read back shifted left.
      const int written = std::min(width, int{p.bMaxWidth});
      for (size_t i = 0; i < 16; ++i) writer.Write(partition[g + i] >> (width - written), written);
    }
  }
  b.insert(b.end(), writer.bytes.begin(), writer.bytes.end());
  const int64_t size = p.iSizeOverride >= 0 ? p.iSizeOverride : static_cast<int64_t>(b.size());
  for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(size >> (8 * i));
  return b;
}
