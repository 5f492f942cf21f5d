// Coherent-acoustics core encoder of the digital output: 48 kHz, frames of 512 samples of
// C, L, R, Ls, Rs and LFE in 2031 bytes, one frame per IEC 61937 burst of type 11.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ca/ca_filter_bank.h"
#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

// Zeroes the 1024-word frame buffer and writes the fixed header into its first 336 bits.
void PrepareCaFrameBuffer(uint16_t* pFrame);

// After AnalyzeCaSubbands on the five full-band planes: codes the frame from the six planes
// (C, L, R, Ls, Rs, LFE; 512 floats each) into a prepared buffer, the subframe from bit 336 on.
// Returns the frame's bits, at most 16248; the rest of the buffer stays zero.
int EncodeCaFrame(const float* const* ppPlanes, tCaEncoder* pEncoder, uint16_t* pFrame);

// After the allocation: the codes and reconstructions of subbands 0..29 of every channel. A
// predicted subband whose prediction, residual or reconstruction would leave 24 bits is chosen
// again without prediction and coded plainly in the bits it was given.
void QuantizeCaSubbands(tCaEncoder* pEncoder);

// Packs the subframe; when the data carries the sync word at a 16-bit boundary, packs it once
// more with the first plain subband in transient mode, which moves everything behind it.
int PackCaFrameWithoutSyncWord(uint16_t* pFrame, tCaEncoder* pEncoder, const uint16_t (&wVectorIndex)[kCaFullChannels][2]);

}  // namespace sysfx
