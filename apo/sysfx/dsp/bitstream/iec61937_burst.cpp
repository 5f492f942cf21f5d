/*
 * Fills one IEC 61937 burst: the two sync words, the caller's data type and length, the payload
 * copied word for word, then zeros up to nBurstWords.
 */
#include "apo/sysfx/dsp/bitstream/iec61937_burst.h"

#include <algorithm>

namespace sysfx {

bool PackIec61937Burst(uint16_t wDataType, uint16_t wLength, const uint16_t* pPayload, size_t nPayloadWords,
                       uint16_t* pBurst, size_t nBurstWords) {
  // The preamble is checked before the subtraction, so the size test cannot wrap; on failure
  // nothing is written.
  if (pBurst == nullptr || (pPayload == nullptr && nPayloadWords != 0) ||
      nBurstWords < kIec61937PreambleWords || nPayloadWords > nBurstWords - kIec61937PreambleWords) {
    return false;
  }
  pBurst[0] = kIec61937SyncA;
  pBurst[1] = kIec61937SyncB;
  pBurst[2] = wDataType;
  pBurst[3] = wLength;
  std::copy(pPayload, pPayload + nPayloadWords, pBurst + kIec61937PreambleWords);
  std::fill(pBurst + kIec61937PreambleWords + nPayloadWords, pBurst + nBurstWords, uint16_t{0});
  return true;
}

}  // namespace sysfx
