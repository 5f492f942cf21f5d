// AC-3 (A/52) encoder of the digital output: 48 kHz, 640 kbit/s, 3/2 with LFE or 2/0, one audio
// block of 256 samples per encode command, six blocks to the frame of 1280 words.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"
#include "apo/sysfx/dsp/ac3/ac3_exponents.h"
#include "apo/sysfx/dsp/ac3/ac3_frame.h"
#include "apo/sysfx/dsp/ac3/ac3_input.h"
#include "apo/sysfx/dsp/ac3/ac3_mantissas.h"
#include "apo/sysfx/dsp/ac3/ac3_transform.h"
#include "apo/sysfx/dsp/bitstream/bit_writer.h"

namespace sysfx {

enum : uint16_t {
  kAc3CommandReset = 0,
  kAc3CommandEncodeBlock = 18,
};

enum : int16_t {
  kAc3StatusOk = 0,
  kAc3StatusBadAcmod = 1,      // acmod other than 2 or 7
  kAc3StatusBadFscod = 2,      // sample rate other than 48 kHz
  kAc3StatusBadDialnorm = 5,   // dialnorm 0
  kAc3StatusBadBandwidth = 6,  // bandwidth index other than 9
  kAc3StatusNullPointer = -8,  // a record, input or output pointer the block needs is null
};

constexpr int16_t kAc3ResultTag = 326;
constexpr int16_t kAc3DescriptorTag = 13;
// The configuration and bit-stream word of 5.1 at 48 kHz, dialnorm 31, bandwidth index 9.
constexpr uint16_t kAc3Config51 = 15;
constexpr uint16_t kAc3BitStreamWord = 1183;

// Input slots of the parameter record.
enum : int { kAc3SlotL = 0, kAc3SlotC, kAc3SlotR, kAc3SlotLs, kAc3SlotRs, kAc3SlotLfe, kAc3Slots };

struct tAc3EncoderParams {
  const double* const* ppInput;  // six channel pointers, slots L, C, R, Ls, Rs, LFE
  const uint16_t* pStrides;      // six strides: samples between successive samples of a channel
  const uint16_t* pChannelWords; // six further words, kept with the record, not used by the coding
  uint16_t wConfig;              // bits 0-2 acmod, bit 3 lfeon, bits 12-13 fscod
  uint16_t* pOutput;             // the frame buffer: room for kAc3FrameWords words
  int16_t iWordOffset;           // where this block's words go: the previous call's frame count
  uint16_t wBitStream;           // bits 0-4 dialnorm, 5-6 dsurmod, 7-10 bandwidth index
};

struct tAc3EncoderCommand {
  uint16_t wCommand;
  uint16_t wStatus;  // non-zero: the block is skipped and the status echoed
  const tAc3EncoderParams* pParams;
};

struct tAc3OutputDescriptor {
  int16_t iTag;             // 13
  int16_t iWordsWritten;    // by this call
  uint16_t* pWritePosition; // where the next whole word goes
  int16_t iFrameWords;      // since the start of the frame
};

struct tAc3EncoderResult {
  int16_t iTag;  // 326, or -1 for an unknown command
  int16_t iStatus;
  tAc3OutputDescriptor* pOutput;
};

// Everything one coded channel carries from block to block, and its block's stages.
struct tAc3ChannelState {
  double fDcState = 0.0;
  tAc3TransientState transient = {};
  bool bBlockSwitch = false;
  // This block's conditioned samples and the last block's (the transform's overlap), their places
  // swapped after each block instead of copied.
  double aafBlock[2][kAc3BlockSamples] = {};
  int iCurrent = 0;
  double* Current() { return aafBlock[iCurrent]; }
  double* Previous() { return aafBlock[1 - iCurrent]; }
  double afCoeff[kAc3BlockSamples] = {};
  uint8_t aRawExp[kAc3BlockSamples] = {};
  tAc3Exponents exponents = {};
  tAc3Mask mask = {};
  uint8_t aBap[kAc3BlockSamples] = {};
  tAc3Mantissas mantissas = {};
};

// One encoder per stream; the owner keeps it and passes it to every call. A new object starts as
// after a reset.
struct tAc3Encoder {
  tAc3FrameSetup setup;
  tAc3ChannelState aChannel[kAc3MaxChannels];  // coding order; the LFE last
  double aafLfeFilter[4][4] = {};               // x1, x2, y1, y2 per section
  tAc3Transform transform = {};
  CBitWriter writer;
  tAc3SideInfoFields sideInfo = {};  // this block's
  int aiBudget[kAc3BlocksPerFrame] = {};
  int iCarryBits = 0;       // bits an earlier block of the frame left over
  int iBlock = 0;           // 0..5
  bool bClearPending = true;
  bool bFrameOpen = false;  // block 0 of this frame initialised it
  uint16_t* pFrame = nullptr;
  tAc3OutputDescriptor descriptor = {kAc3DescriptorTag, 0, nullptr, 0};
};

void RunAc3EncoderCommand(tAc3Encoder* pEncoder, tAc3EncoderResult* pResult, const tAc3EncoderCommand* pCommand);

}  // namespace sysfx
