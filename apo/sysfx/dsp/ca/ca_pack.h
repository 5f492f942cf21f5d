// The frame: the fixed 44-byte header and the subframe's fields from bit 336 on.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/bitstream/bit_writer.h"
#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

constexpr int kCaHeaderWords = kCaHeaderBits / 16;

// The header every frame carries, 336 bits: sync, 2031-byte normal frame of 16 blocks, C L R Ls
// Rs with LFE at 48 kHz, rate index 24, subsubframe syncs, 32 active subbands with vector
// quantisation from 30, plain scale and allocation codes, block codes.
void WriteCaHeader(CBitWriter* pWriter);

// Writes the subframe from the encoder's choices; returns the bits written.
int PackCaFrame(uint16_t* pFrame, const tCaEncoder& encoder, const uint16_t (&wVectorIndex)[kCaFullChannels][2]);

// The first 16-bit aligned place from the second 32-bit word on where the frame's first nBits
// carry the sync word, or -1.
int FindCaSyncWord(const uint16_t* pFrame, int nBits);

}  // namespace sysfx
