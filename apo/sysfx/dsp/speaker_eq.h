// The speaker equaliser bank: up to twelve table-driven filter items (peaking, second-order
// high-pass, first-order high-pass) run in item order on one channel of an interleaved buffer.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/filter_sections.h"

namespace sysfx {

constexpr int kSpeakerEqItems = 12;

enum : int32_t { kSpeakerEqPeaking = 0, kSpeakerEqHighPass2 = 1, kSpeakerEqHighPass1 = 2 };

struct tSpeakerEqItem {
  int32_t bEnable;
  int32_t iType;        // kSpeakerEq*
  int32_t iCerterFreq;  // Hz: a peaking item's centre, a high-pass item's cut-off
  int32_t iBandWidth;   // Hz
  int32_t iGainDB;
};

// One channel's table, as the driver's class key and the equaliser properties hold it.
struct tSpeakerEqTable {
  int32_t iItemCount;  // not consulted: items past it are zeroed by the writer
  tSpeakerEqItem aItems[kSpeakerEqItems];
};
static_assert(sizeof(tSpeakerEqTable) == 244);

struct tSpeakerEqBank {
  tSpeakerEqTable table;
  WAVEFORMATEX wfx;
  tPeakingSection aPeaking[kSpeakerEqItems];
  tHighPass2Section aHighPass2[kSpeakerEqItems];
  tFirstOrderSection aHighPass1[kSpeakerEqItems];
};

// Zeroes everything and flags every section for design.
void ResetSpeakerEqBank(tSpeakerEqBank* pBank);
// Takes the stream format and redesigns every section from the parameters it holds.
void SetSpeakerEqBankFormat(tSpeakerEqBank* pBank, const WAVEFORMATEX* pFormat);
// Copies the table and designs the sections of its enabled items.
void LoadSpeakerEqBank(tSpeakerEqBank* pBank, const tSpeakerEqTable* pTable);
// Filters one channel in place: pSample is the channel's first sample, cbBuffer the bytes of the
// whole interleaved buffer.
void ProcessSpeakerEqBank(tSpeakerEqBank* pBank, void* pSample, uint32_t cbBuffer);
// One sample through every enabled item.
float ProcessSpeakerEqBankSample(tSpeakerEqBank* pBank, float x);

}  // namespace sysfx
