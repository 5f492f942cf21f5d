// IEC 61937 bursts: the preamble Pa, Pb, Pc, Pd, the payload words, zeros to the burst's end.
// Each word is one 16-bit sample of the stereo carrier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysfx {

constexpr uint16_t kIec61937SyncA = 0xF872;
constexpr uint16_t kIec61937SyncB = 0x4E1F;
constexpr uint16_t kIec61937DataTypeAc3 = 1;
constexpr uint16_t kIec61937DataTypeCaCore = 11;  // 512 samples per frame
constexpr size_t kIec61937PreambleWords = 4;

// Pc is the data type, Pd the length field as the format counts it (bits for AC-3 and for this
// core type). False, writing nothing, when the payload does not fit in nBurstWords.
bool PackIec61937Burst(uint16_t wDataType, uint16_t wLength, const uint16_t* pPayload, size_t nPayloadWords,
                       uint16_t* pBurst, size_t nBurstWords);

}  // namespace sysfx
