/*
 * Runs a bank of twelve filter slots on one channel. Each slot holds a peaking, a second-order and
 * a first-order section, and the table item's type picks which one runs. ResetSpeakerEqBank zeroes
 * the bank, and SetSpeakerEqBankFormat hands every section the stream format and designs it.
 * LoadSpeakerEqBank copies a table and redesigns only its enabled items, and the process functions
 * then chain the enabled items in slot order.
 */
#include "apo/sysfx/dsp/speaker_eq.h"

#include <cstring>

namespace sysfx {

void ResetSpeakerEqBank(tSpeakerEqBank* b) {
  std::memset(b, 0, sizeof *b);
  for (int k = 0; k < kSpeakerEqItems; ++k) {
    // Each section is flagged so that its first design call computes coefficients instead of
    // keeping the zeroed ones.
    b->aPeaking[k].bRedesign = 1;
    b->aHighPass2[k].bRedesign = 1;
    b->aHighPass1[k].bRedesign = 1;
  }
}

void SetSpeakerEqBankFormat(tSpeakerEqBank* b, const WAVEFORMATEX* pFormat) {
  b->wfx = *pFormat;
  for (int k = 0; k < kSpeakerEqItems; ++k) {
    // All three sections of every slot get the format, disabled ones too, so a later table can
    // switch an item's type without a new format call.
    b->aPeaking[k].wfx = b->aHighPass2[k].wfx = b->aHighPass1[k].wfx = *pFormat;
    b->aPeaking[k].bRedesign = b->aHighPass2[k].bRedesign = b->aHighPass1[k].bRedesign = 1;
    DesignPeakingSection(&b->aPeaking[k]);
    DesignHighPassSection(&b->aHighPass2[k]);
    DesignFirstOrderSection(&b->aHighPass1[k]);
  }
}

void LoadSpeakerEqBank(tSpeakerEqBank* b, const tSpeakerEqTable* pTable) {
  std::memcpy(&b->table, pTable, sizeof b->table);
  for (int k = 0; k < kSpeakerEqItems; ++k) {
    const tSpeakerEqItem& item = b->table.aItems[k];
    // A disabled item keeps its section's earlier parameters and coefficients untouched.
    if (item.bEnable == 0) continue;
    switch (item.iType) {
      case kSpeakerEqPeaking: {
        tPeakingSection* s = &b->aPeaking[k];
        s->iGainDB = item.iGainDB;
        s->iCentreHz = item.iCerterFreq;
        s->iBandWidthHz = item.iBandWidth;
        s->bRedesign = 1;
        DesignPeakingSection(s);
        break;
      }
      case kSpeakerEqHighPass2:
        b->aHighPass2[k].iCutoffHz = item.iCerterFreq;
        b->aHighPass2[k].bRedesign = 1;
        DesignHighPassSection(&b->aHighPass2[k]);
        break;
      case kSpeakerEqHighPass1:
        b->aHighPass1[k].iCutoffHz = item.iCerterFreq;
        b->aHighPass1[k].bRedesign = 1;
        DesignFirstOrderSection(&b->aHighPass1[k]);
        break;
      default: break;  // designs nothing
    }
  }
}

float ProcessSpeakerEqBankSample(tSpeakerEqBank* b, float x) {
  // Slot k's output feeds slot k+1, and section state persists between samples and buffers.
  for (int k = 0; k < kSpeakerEqItems; ++k) {
    const tSpeakerEqItem& item = b->table.aItems[k];
    if (item.bEnable == 0) continue;
    if (item.iType == kSpeakerEqPeaking) {
      x = RunPeakingSection(&b->aPeaking[k], x);
    } else if (item.iType == kSpeakerEqHighPass2) {
      x = RunHighPassSection(&b->aHighPass2[k], x);
    } else if (item.iType == kSpeakerEqHighPass1) {
      x = RunFirstOrderSection(&b->aHighPass1[k], x);
    } else {
      // An unknown type runs the first-order core with whatever coefficient it holds.
      x = RunFirstOrderCore(&b->aHighPass1[k], x);
    }
  }
  return x;
}

void ProcessSpeakerEqBank(tSpeakerEqBank* b, void* pSample, uint32_t cbBuffer) {
  // The lambda captures the bank pointer, so every sample of the channel updates the same section
  // states.
  FilterChannelInPlace(b->wfx, pSample, cbBuffer, [b](float x) { return ProcessSpeakerEqBankSample(b, x); });
}

}  // namespace sysfx
