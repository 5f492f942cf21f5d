// The encode harness: a 48 kHz WAV through one encoder, as raw frames or as the IEC 61937 stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/wav_file.h"

enum class eEncodeFormat { kAc3, kCa };

struct tEncodedStream {
  std::vector<uint16_t> words;  // the frames one after another, each a whole number of words
  size_t nFrames = 0;
  size_t nFrameBytes = 0;       // bytes of one frame in the stream (the last word may hold a pad byte)
  size_t nFrameWords = 0;       // words per frame in words
};

// Six channels (L, R, C, LFE, Ls, Rs) for either format, or two (AC-3's 2/0 mode), decoded from the
// file as the encoder takes them. The input is zero-padded so that every sample comes out of a
// decoder, after the coder's delay.
bool EncodeWav(const tWavView& file, eEncodeFormat format, tEncodedStream* pStream, std::string* pError);

// The frames' bytes in stream order.
std::vector<uint8_t> StreamBytes(const tEncodedStream& stream);

// One burst per frame, as 16-bit samples of the stereo carrier.
std::vector<int16_t> PackStreamBursts(const tEncodedStream& stream, eEncodeFormat format);
