// The coherent-acoustics core encoder's frame shape and its state, one object per stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysfx {

constexpr size_t kCaFrameSamples = 512;   // per channel: 16 blocks of 32
constexpr int kCaFullChannels = 5;         // C, L, R, Ls, Rs
constexpr int kCaPlanes = 6;               // and the LFE
constexpr int kCaSubbands = 32;
constexpr int kCaCodedSubbands = 30;       // adaptive quantisation; 30 and 31 by vector quantisation
constexpr int kCaSubbandSamples = 16;      // per frame: two subsubframes of 8
constexpr int kCaPredictedSubbands = 15;
constexpr int kCaHistorySamples = 512;
constexpr size_t kCaFrameBytes = 2031;
constexpr int kCaFrameBits = static_cast<int>(kCaFrameBytes) * 8;  // 16248
constexpr size_t kCaFrameWords = (kCaFrameBytes + 1) / 2;          // the last holds one pad byte
constexpr size_t kCaBufferWords = 1024;                            // 2048 bytes
constexpr int kCaHeaderBits = 336;
constexpr uint16_t kCaBurstLength = 0x3F78;                        // Pd: the frame's bits
constexpr int kCaMaxAbits = 26;
constexpr int kCaLfeSamples = 8;

// One subband's coding choices.
struct tCaSubband {
  uint8_t nAbits;
  bool bTransient;       // TMODE 1: the second half has its own scale
  bool bPredicted;       // PMODE 1
  uint8_t anScale[2];
  uint16_t wPredictionIndex;
  int16_t aiCoeff[4];    // Q13, for lags 1..4
  double fMeasure;       // energy the allocation ranks by
  double afLevel[2];
};

// A code word of the audio data: value and bit length (0 writes nothing).
struct tCaCode {
  uint32_t dwValue;
  uint8_t nBits;
};

struct tCaEncoder {
  float aafHistory[kCaFullChannels][kCaHistorySamples] = {};  // newest sample last
  double aaafSubband[kCaFullChannels][kCaSubbands][kCaSubbandSamples] = {};
  tCaSubband aaSubband[kCaFullChannels][kCaSubbands] = {};
  // Four reconstructed samples of the previous frame, then this frame's sixteen.
  double aaafReconstructed[kCaFullChannels][kCaSubbands][4 + kCaSubbandSamples] = {};
  tCaCode aaaaCode[kCaFullChannels][2][kCaCodedSubbands][8] = {};  // channel, subsubframe, subband, slot
  double aafLfeFilter[3][2] = {};  // w[n-1], w[n-2] per section
  uint8_t abLfeCode[kCaLfeSamples] = {};
  uint8_t nLfeScale = 0;
  uint32_t dwRandom = 1;  // the high-frequency vector indices' generator, seeded per encoder
};

}  // namespace sysfx
