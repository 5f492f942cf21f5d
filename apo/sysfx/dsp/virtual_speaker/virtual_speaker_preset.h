// The virtual speaker's preset blobs: the header, the bit reader of the coefficient stream and the
// built-in tables. A blob is little-endian; its coefficients are partitions of 512 values in
// groups of 16 with a 5-bit width per group, least significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace sysfx {

constexpr int kVsInputs = 5;  // L, C, R, Ls, Rs
constexpr int kVsEars = 2;
constexpr int kVsHeadPartitions = 2;
constexpr int kVsTailPartitions = 12;
constexpr int kVsPartitionTaps = 512;
constexpr int kVsTailBinLimit = 256;  // a tail partition reaches at most this many bins at each end
constexpr int kVsAnyRate = -1;        // rate code 0xFF
constexpr int kVsSpeakerModePresets = 6;
constexpr int kVsSecondPresets = 7;

struct tVirtualSpeakerPreset {
  uint8_t bVersion;
  int32_t iSize;
  uint16_t wSerial;
  uint8_t bC, bD;
  uint8_t bPresetId;  // 0: plain mix-down; otherwise convolution, and the id selection matches
  uint8_t bRateCode;
  int32_t iSampleRate;  // from the rate code; kVsAnyRate for 0xFF
  uint8_t bFilterMask;  // bit 0 tail, bit 1 inputs 0 and 2, bits 2..4 inputs 1, 3, 4
  uint8_t bMaxWidth;
  uint8_t bScaleExponent;
  int16_t aiSendGain[kVsInputs];                     // Q14
  uint16_t awTailBins[kVsTailPartitions];            // clamped to kVsTailBinLimit
  int16_t aiMix[kVsInputs][2];                       // Q14, to the left and to the right output
  uint8_t bV;
  uint8_t bNameLength;  // name length - 1; 0xFF: no name
  char szName[257];
};

// Reads a blob up to its own size field and its real length, whichever ends first; reads beyond
// give zeros.
struct tPresetReader {
  const uint8_t* pData;
  size_t nLimit;
  size_t nPosition;
  uint64_t qwBits;  // bits of the stream not yet taken, least significant first
  int nBits;
};

void StartPresetReader(tPresetReader* pReader, const uint8_t* pBlob, size_t cbBlob);
uint8_t ReadPresetByte(tPresetReader* pReader);
uint16_t ReadPresetWord(tPresetReader* pReader);
// The next nBits (0..31) of the stream as a two's-complement number.
int32_t ReadPresetBits(tPresetReader* pReader, int nBits);

// The header; the reader is left at the coefficient stream. FALSE for a version other than 2 or an
// unknown rate code.
BOOL ParseVirtualSpeakerPreset(tPresetReader* pReader, const uint8_t* pBlob, size_t cbBlob,
                               tVirtualSpeakerPreset* pHeader);

// One partition of 512 coefficients from the stream.
void ReadVirtualSpeakerCoefficients(tPresetReader* pReader, const tVirtualSpeakerPreset* pHeader,
                                    float afCoefficients[kVsPartitionTaps]);

// Whether the blob carries the filters of the tail (input -1) or of input 0..4.
bool VirtualSpeakerFiltersPresent(const tVirtualSpeakerPreset* pHeader, int input);

struct tVirtualSpeakerBlob {
  const uint8_t* pData;
  size_t cbData;
};

// The built-in presets (generated data): the speaker-mode table and the second table.
extern const tVirtualSpeakerBlob VIRTUAL_SPEAKER_SPEAKER_MODE_PRESETS[kVsSpeakerModePresets];
extern const tVirtualSpeakerBlob VIRTUAL_SPEAKER_SECOND_PRESETS[kVsSecondPresets];

}  // namespace sysfx
