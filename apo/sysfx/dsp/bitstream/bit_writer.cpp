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

void CBitWriter::PadToWord() {
  int fill = (16 - static_cast<int>(m_nBits % 16)) % 16;
  Put(0, fill);
}

void CBitWriter::Flush() {
  if (m_pWord == nullptr || m_nPending == 0) return;
  *m_pWord = static_cast<uint16_t>(m_qwPending << (16 - m_nPending));
}

}  // namespace sysfx
