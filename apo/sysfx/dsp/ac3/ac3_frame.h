// Frame layout: sync and bit-stream information, the side information of each audio block, the
// block budgets and skip fields, the frame's end and its two CRCs.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"
#include "apo/sysfx/dsp/ac3/ac3_constants.h"
#include "apo/sysfx/dsp/ac3/ac3_exponents.h"
#include "apo/sysfx/dsp/bitstream/bit_writer.h"

namespace sysfx {

// What the parameter record set up for the frame.
struct tAc3FrameSetup {
  int nAcmod = 7;
  bool bLfe = true;
  int nDialnorm = 31;
  int nDsurmod = 0;
  int nFullChannels = 5;
  int nChannels = 6;               // with the LFE
  int aiSlot[kAc3MaxChannels] = {};  // input slot per channel in coding order
};

// Full-bandwidth channel count per acmod.
int Ac3FullChannels(int nAcmod);

struct tAc3BlockSideInfo {
  int iBlock;
  bool abBlockSwitch[kAc3MaxFullChannels];
  bool abDither[kAc3MaxFullChannels];
  const tAc3Exponents* apExponents[kAc3MaxChannels];  // coding order, the LFE last
  tAc3SnrOffset snr;
};

void WriteAc3Header(CBitWriter* pWriter, const tAc3FrameSetup& setup);
// The fields of a block ahead of the skip field, without skiple, listed once: their widths give the
// block's side bits before the search has chosen the SNR offset, whose fields are set afterwards.
struct tAc3SideInfoFields {
  uint16_t awValue[512];
  uint8_t aBits[512];
  int nFields;
  int nBits;
  int iSnrField;  // csnroffst; each channel's fsnroffst and fgaincod follow, then deltbaie
};
void ListAc3AudioBlockSideInfo(const tAc3FrameSetup& setup, const tAc3BlockSideInfo& info, tAc3SideInfoFields* pFields);
void SetAc3SideInfoSnr(tAc3SideInfoFields* pFields, tAc3SnrOffset snr);
void WriteAc3SideInfoFields(CBitWriter* pWriter, const tAc3SideInfoFields& fields);
// The same fields listed and written in one go.
void WriteAc3AudioBlockSideInfo(CBitWriter* pWriter, const tAc3FrameSetup& setup, const tAc3BlockSideInfo& info);
// Bits of a field writer, counted without a buffer.
template <typename F>
int CountAc3Bits(F&& write) {
  CBitWriter counter;
  counter.Start(nullptr, static_cast<size_t>(kAc3FrameBits));
  write(&counter);
  return static_cast<int>(counter.BitsWritten());
}

// The six block budgets of a frame whose sync and bit-stream information take nHeaderBits.
void BudgetAc3Block(int nHeaderBits, int* pBudget);

// skiple, and with at least 9 spare bits skipl and its zero bytes. Returns the bits written.
int PlanAc3SkipField(CBitWriter* pWriter, int nSpareBits);

// Zeros up to the last 18 bits, auxdatae 0, crcrsv 0 and crc2 over words 800..1278.
void FinishAc3Frame(CBitWriter* pWriter, uint16_t* pFrame);

// CRC-16 x^16 + x^15 + x^2 + 1 over whole words, most significant bit first, from crc.
uint16_t Ac3Crc16(const uint16_t* pWords, int nWords, uint16_t crc = 0);
// crc1 for word 1, so that the check over words 1..799 comes out zero; words 2..799 must be final.
uint16_t SolveAc3Crc1(const uint16_t* pFrame);

}  // namespace sysfx
