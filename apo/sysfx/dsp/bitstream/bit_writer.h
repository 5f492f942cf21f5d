// Bit-stream writer shared by the encoders: fields go most significant bit first into 16-bit
// words, the earlier stream byte in the high-order half of each word, so a frame of words is
// the stream itself and an IEC 61937 burst carries the words as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysfx {

class CBitWriter {
 public:
  // Writes from pWords on, at most nCapacityBits bits in all; pending bits are dropped. With
  // pWords null it only counts, which sizes fields without a buffer.
  void Start(uint16_t* pWords, size_t nCapacityBits);
  // Continues the same stream into words at pWords, keeping the bits that do not fill a word yet;
  // nCapacityBits counts from the first of those pending bits.
  void Resume(uint16_t* pWords, size_t nCapacityBits);

  // One field of 0..32 bits, the low bits of value.
  void Put(uint32_t value, int nBits) {
    if (nBits <= 0) return;
    if (static_cast<size_t>(nBits) > m_nBitsLeft) {
      m_bOverflow = true;
      return;
    }
    m_nBitsLeft -= static_cast<size_t>(nBits);
    m_nBits += static_cast<size_t>(nBits);
    if (m_pWord == nullptr) return;
    m_qwPending = (m_qwPending << nBits) | (value & (nBits == 32 ? 0xFFFFFFFFu : ((1u << nBits) - 1)));
    m_nPending += nBits;
    while (m_nPending >= 16) {
      m_nPending -= 16;
      *m_pWord++ = static_cast<uint16_t>(m_qwPending >> m_nPending);
      ++m_nWords;
    }
  }
  // The same value count times.
  void PutRepeated(uint32_t value, int nBits, int count);
  // count values from memory, nBits each.
  template <typename T>
  void PutFields(const T* pValues, int nBits, int count) {
    for (int i = 0; i < count; ++i) Put(static_cast<uint32_t>(pValues[i]), nBits);
  }
  // count fields of their own widths: field i is the low pBits[i] bits of pValues[i]. The same as
  // a Put per field, quicker when all of them fit.
  void PutFields(const uint16_t* pValues, const uint8_t* pBits, int count);
  // Zero bits up to the next word boundary.
  void PadToWord();
  // Stores the bits that do not fill a word yet, zero-padded, outside the count and the
  // capacity: the end of a stream whose length is not a whole number of words.
  void Flush();

  size_t BitsWritten() const { return m_nBits; }  // since Start
  size_t WordsStored() const { return m_nWords; }  // whole words stored since Start
  uint16_t* WritePosition() const { return m_pWord; }
  size_t BitsLeft() const { return m_nBitsLeft; }
  // A field did not fit and was dropped.
  bool Overflowed() const { return m_bOverflow; }

 private:
  uint16_t* m_pWord = nullptr;
  uint64_t m_qwPending = 0;  // the low m_nPending bits are not stored yet
  int m_nPending = 0;
  size_t m_nBits = 0;
  size_t m_nWords = 0;
  size_t m_nBitsLeft = 0;
  bool m_bOverflow = false;
};

}  // namespace sysfx
