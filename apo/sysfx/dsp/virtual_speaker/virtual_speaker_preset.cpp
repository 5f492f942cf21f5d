/*
 * Decodes a virtual-speaker preset blob. ParseVirtualSpeakerPreset starts a tPresetReader over the
 * blob, reads the little-endian header field by field and leaves the reader at the coefficient
 * stream. ReadVirtualSpeakerCoefficients then takes one 512-value partition per call through the
 * bit reader. Byte, word and bit reads share the reader's position, limit and bit buffer, so they
 * must be called in stream order. A read at or past the limit gives zero and does not fail.
 */
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker_preset.h"

#include <algorithm>
#include <cmath>

namespace sysfx {

namespace {

constexpr int kGroupValues = 16;
constexpr int kWidthBits = 5;

// Maps the header's rate code to Hz. Any code not listed gives 0, and ParseVirtualSpeakerPreset
// then rejects the blob.
int32_t RateFromCode(uint8_t code) {
  switch (code) {
    case 0: return 48000;
    case 1: return 44100;
    case 2: return 32000;
    case 3: return 22050;
    case 16: return 192000;
    case 17: return 96000;
    case 0xFF: return kVsAnyRate;
    default: return 0;
  }
}

}  // namespace

void StartPresetReader(tPresetReader* pReader, const uint8_t* pBlob, size_t cbBlob) {
  *pReader = {};
  pReader->pData = pBlob;
  // A null blob gets a zero limit, so every later read returns zero and never touches pData.
  pReader->nLimit = pBlob != nullptr ? cbBlob : 0;
}

uint8_t ReadPresetByte(tPresetReader* pReader) {
  // At or past the limit the position stops advancing and the byte reads as 0.
  if (pReader->nPosition >= pReader->nLimit) return 0;
  return pReader->pData[pReader->nPosition++];
}

uint16_t ReadPresetWord(tPresetReader* pReader) {
  // The low byte is read in its own statement so it comes first: bytes 0x34 then 0x12 give 0x1234.
  const uint16_t low = ReadPresetByte(pReader);
  return static_cast<uint16_t>(low | ReadPresetByte(pReader) << 8);
}

int32_t ReadPresetBits(tPresetReader* pReader, int nBits) {
  if (nBits <= 0) return 0;
  // Whole bytes are added above the bits still buffered: with 3 bits held and 5 wanted, one byte
  // is added, giving 11 bits.
  while (pReader->nBits < nBits) {
    pReader->qwBits |= static_cast<uint64_t>(ReadPresetByte(pReader)) << pReader->nBits;
    pReader->nBits += 8;
  }
  // Takes the lowest nBits bits of the buffer and drops them from it.
  const uint64_t raw = pReader->qwBits & ((uint64_t{1} << nBits) - 1);
  pReader->qwBits >>= nBits;
  pReader->nBits -= nBits;
  // Sign extension in 64 bits: nBits may be 31.
  const int64_t value = (raw >> (nBits - 1)) != 0 ? static_cast<int64_t>(raw) - (int64_t{1} << nBits)
                                                  : static_cast<int64_t>(raw);
  // A raw value of 22 in 5 bits has its top bit set, so it becomes 22 - 32 = -10; a raw value of 9
  // stays 9.
  return static_cast<int32_t>(value);
}

BOOL ParseVirtualSpeakerPreset(tPresetReader* pReader, const uint8_t* pBlob, size_t cbBlob,
                               tVirtualSpeakerPreset* pHeader) {
  // The caller's reader is reset here and stays positioned after the header, where
  // ReadVirtualSpeakerCoefficients continues.
  StartPresetReader(pReader, pBlob, cbBlob);
  tVirtualSpeakerPreset h = {};
  h.bVersion = ReadPresetByte(pReader);
  uint32_t size = ReadPresetWord(pReader);
  size |= static_cast<uint32_t>(ReadPresetWord(pReader)) << 16;
  // A size of 0x80000000 or more is negative here; the max with 0 below then sets the limit to
  // zero, so every later field reads as 0.
  h.iSize = static_cast<int32_t>(size);
  // The size field bounds the reads, and so does the real length.
  pReader->nLimit = std::min(pReader->nLimit, static_cast<size_t>(std::max(h.iSize, 0)));
  h.wSerial = ReadPresetWord(pReader);
  h.bC = ReadPresetByte(pReader);
  h.bD = ReadPresetByte(pReader);
  h.bPresetId = ReadPresetByte(pReader);
  h.bRateCode = ReadPresetByte(pReader);
  h.bFilterMask = ReadPresetByte(pReader);
  h.bMaxWidth = ReadPresetByte(pReader);
  h.bScaleExponent = ReadPresetByte(pReader);
  for (int16_t& gain : h.aiSendGain) gain = static_cast<int16_t>(ReadPresetWord(pReader));
  for (uint16_t& bins : h.awTailBins) {
    // A stored value of 300 becomes 256.
    bins = std::min<uint16_t>(ReadPresetWord(pReader), kVsTailBinLimit);
  }
  for (auto& row : h.aiMix) {
    for (int16_t& gain : row) gain = static_cast<int16_t>(ReadPresetWord(pReader));
  }
  h.bV = ReadPresetByte(pReader);
  h.bNameLength = ReadPresetByte(pReader);
  // bNameLength is the length minus one, so the loop reads bNameLength + 1 bytes (1 to 255). 0xFF
  // skips the name, and szName keeps the zeros from h's initialisation.
  if (h.bNameLength != 0xFF) {
    for (int i = 0; i <= h.bNameLength; ++i) h.szName[i] = static_cast<char>(ReadPresetByte(pReader));
  }
  // szName has 257 chars, and the longest name fills indexes 0..254, so this terminator is never
  // overwritten.
  h.szName[sizeof h.szName - 1] = 0;
  h.iSampleRate = RateFromCode(h.bRateCode);
  // The header is copied out only on success. On FALSE, *pHeader is untouched, but the reader has
  // still advanced.
  if (h.bVersion != 2 || h.iSampleRate == 0) return FALSE;
  *pHeader = h;
  return TRUE;
}

void ReadVirtualSpeakerCoefficients(tPresetReader* pReader, const tVirtualSpeakerPreset* pHeader,
                                    float afCoefficients[kVsPartitionTaps]) {
  const int maxWidth = pHeader->bMaxWidth;
  // Each value times 2^-(r-1); r may be anything from 0 to 255.
  const int exponent = 1 - static_cast<int>(pHeader->bScaleExponent);
  // 512 / 16 = 32 groups. Each group is a 5-bit width followed by 16 values of min(width,
  // bMaxWidth) bits.
  for (int group = 0; group < kVsPartitionTaps / kGroupValues; ++group) {
    // The & 31 undoes the sign extension of ReadPresetBits: raw 20 reads as -12, and -12 & 31 is
    // 20.
    const int width = ReadPresetBits(pReader, kWidthBits) & 31;
    // A width of 0 reads no bits, and every value in that group is 0. Example: width 12 with
    // bMaxWidth 10 reads 10 bits per value and multiplies each by 4.
    const int read = std::min(width, maxWidth);
    const int64_t scale = int64_t{1} << (width - read);  // wider than the maximum: shifted left
    for (int i = 0; i < kGroupValues; ++i) {
      const int64_t value = static_cast<int64_t>(ReadPresetBits(pReader, read)) * scale;
      // With bScaleExponent 15 the exponent is -14, so a value of 16384 becomes 1.0.
      afCoefficients[group * kGroupValues + i] = static_cast<float>(std::ldexp(static_cast<double>(value), exponent));
    }
  }
}

bool VirtualSpeakerFiltersPresent(const tVirtualSpeakerPreset* pHeader, int input) {
  static constexpr uint8_t kInputBit[kVsInputs] = {0x02, 0x04, 0x02, 0x08, 0x10};
  // Input -1 tests bit 0 (the tail). Inputs 0 and 2 share bit 1.
  return (pHeader->bFilterMask & (input < 0 ? 0x01 : kInputBit[input])) != 0;
}

}  // namespace sysfx
