#include "apo/sysfx/dsp/bitstream/bit_writer.h"

namespace sysfx {

void CBitWriter::Start(uint16_t* pWords, size_t nCapacityBits) {
  *this = CBitWriter();
  m_pWord = pWords;
  m_nBitsLeft = nCapacityBits;
}

void CBitWriter::Resume(uint16_t* pWords, size_t nCapacityBits) {
  m_pWord = pWords;
  size_t pending = static_cast<size_t>(m_nPending);
  m_nBitsLeft = nCapacityBits > pending ? nCapacityBits - pending : 0;
}

void CBitWriter::PutRepeated(uint32_t value, int nBits, int count) {
  for (int i = 0; i < count; ++i) Put(value, nBits);
}

void CBitWriter::PutFields(const uint16_t* pValues, const uint8_t* pBits, int count) {
  size_t total = 0;
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    total += pBits[i];
    widest = widest > pBits[i] ? widest : pBits[i];
  }
  if (m_pWord == nullptr && total <= m_nBitsLeft) {  // counting only
    m_nBitsLeft -= total;
    m_nBits += total;
    return;
  }
  // The loop below also stores the word after the last one it fills, so it needs a word of room more.
  if (m_pWord == nullptr || total + 16 > m_nBitsLeft || widest > 16) {
    for (int i = 0; i < count; ++i) Put(pValues[i], pBits[i]);
    return;
  }
  m_nBitsLeft -= total;
  m_nBits += total;
  uint64_t pending = m_qwPending;
  int nPending = m_nPending;
  uint16_t* pWord = m_pWord;
  // Without a branch on the widths, which would be mispredicted field after field: every field
  // stores the word it reaches, the pending bits at the top of it (zero below, as Flush stores
  // them), and moves on when that word is full; a later field completes a partial word. The
  // pending bits never exceed 31, so the shifts keep the ones the word needs, and a full word is
  // bit 4 of their count.
  for (int i = 0; i < count; ++i) {
    const int n = pBits[i];
    pending = (pending << n) | (pValues[i] & ((1u << n) - 1));
    nPending += n;
    *pWord = static_cast<uint16_t>((pending << 16) >> nPending);
    pWord += nPending >> 4;
    nPending &= 15;
  }
  m_nWords += static_cast<size_t>(pWord - m_pWord);
  m_pWord = pWord;
  m_qwPending = pending;
  m_nPending = nPending;
}

void CBitWriter::PadToWord() {
  int fill = (16 - static_cast<int>(m_nBits % 16)) % 16;
  Put(0, fill);
}

void CBitWriter::Flush() {
  if (m_pWord == nullptr || m_nPending == 0) return;
  *m_pWord = static_cast<uint16_t>(m_qwPending << (16 - m_nPending));
}

}  // namespace sysfx
