// The fixed shape of the AC-3 stream this encoder writes.
#pragma once

namespace sysfx {

constexpr int kAc3BlockSamples = 256;
constexpr int kAc3BlocksPerFrame = 6;
constexpr int kAc3FrameWords = 1280;              // frmsizecod 36 at 48 kHz: 640 kbit/s
constexpr int kAc3FrameBits = kAc3FrameWords * 16;
constexpr int kAc3Crc1Words = 800;                // the first 5/8 of the frame
constexpr int kAc3MaxFullChannels = 5;
constexpr int kAc3MaxChannels = kAc3MaxFullChannels + 1;  // the LFE last
constexpr int kAc3BandwidthCode = 36;
constexpr int kAc3EndMantissa = 3 * kAc3BandwidthCode + 73;  // 181
constexpr int kAc3LfeEndMantissa = 7;
constexpr int kAc3Bands = 50;

// Two doubles in one register; the arithmetic is per lane, each lane's result the same as on its own.
using tAc3Pair = double __attribute__((vector_size(16)));

// Exponent strategies.
enum : int { kAc3ExpReuse = 0, kAc3ExpD15 = 1, kAc3ExpD25 = 2, kAc3ExpD45 = 3 };

}  // namespace sysfx
