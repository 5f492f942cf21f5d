#include "apo/sysfx/dsp/ca/ca_pack.h"

#include <algorithm>

namespace sysfx {

void WriteCaHeader(CBitWriter* w) {
  w->Put(0x7FFE8001, 32);  // SYNC
  w->Put(1, 1);            // FTYPE: normal frame
  w->Put(31, 5);           // SHORT: no deficit samples
  w->Put(0, 1);            // CPF: no CRC
  w->Put(15, 7);           // NBLKS: 16 blocks of 32
  w->Put(static_cast<uint32_t>(kCaFrameBytes - 1), 14);  // FSIZE
  w->Put(9, 6);            // AMODE: C, L, R, Ls, Rs
  w->Put(13, 4);           // SFREQ: 48 kHz
  w->Put(24, 5);           // RATE
  w->Put(0, 5);            // MIX, DYNF, TIMEF, AUXF, HDCD
  w->Put(0, 3);            // EXT_AUDIO_ID
  w->Put(0, 1);            // EXT_AUDIO
  w->Put(1, 1);            // ASPF: subsubframe syncs
  w->Put(2, 2);            // LFF: LFE, interpolation 64
  w->Put(1, 1);            // HFLAG: predictor history across frames
  w->Put(0, 1);            // FILTS: non-perfect reconstruction
  w->Put(7, 4);            // VERNUM
  w->Put(1, 2);            // CHIST
  w->Put(6, 3);            // PCMR
  w->Put(0, 2);            // SUMF, SUMS
  w->Put(0, 4);            // DIALNORM
  w->Put(0, 4);            // SUBFS: one subframe
  w->Put(kCaFullChannels - 1, 3);  // PCHS
  w->PutRepeated(kCaSubbands - 2, 5, kCaFullChannels);        // SUBS
  w->PutRepeated(kCaCodedSubbands - 1, 5, kCaFullChannels);   // VQSUB
  w->PutRepeated(0, 3, kCaFullChannels);                      // JOINX
  w->PutRepeated(3, 2, kCaFullChannels);                      // THUFF
  w->PutRepeated(6, 3, kCaFullChannels);                      // SHUFF: 7-bit scale indices
  w->PutRepeated(6, 3, kCaFullChannels);                      // BHUFF: 5-bit allocation indices
  // SEL for allocation indices 1..10 at their largest: block codes, then plain codes.
  static constexpr int kSelBits[10] = {1, 2, 2, 2, 2, 3, 3, 3, 3, 3};
  for (int bits : kSelBits) w->PutRepeated((1u << bits) - 1, bits, kCaFullChannels);
}

int PackCaFrame(uint16_t* pFrame, const tCaEncoder& e, const uint16_t (&vq)[kCaFullChannels][2]) {
  CBitWriter w;
  w.Start(pFrame + kCaHeaderWords, kCaFrameBits - kCaHeaderBits);
  w.Put(1, 2);  // SSC: two subsubframes
  w.Put(0, 3);  // PSC
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaSubbands; ++sb) w.Put(e.aaSubband[ch][sb].bPredicted, 1);
  }
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      if (e.aaSubband[ch][sb].bPredicted) w.Put(e.aaSubband[ch][sb].wPredictionIndex, 12);
    }
  }
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) w.Put(e.aaSubband[ch][sb].nAbits, 5);
  }
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      if (e.aaSubband[ch][sb].nAbits != 0) w.Put(e.aaSubband[ch][sb].bTransient, 2);
    }
  }
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      const tCaSubband& s = e.aaSubband[ch][sb];
      if (s.nAbits == 0) continue;
      w.Put(s.anScale[0], 7);
      if (s.bTransient) w.Put(s.anScale[1], 7);
    }
    w.Put(e.aaSubband[ch][30].anScale[0], 7);
    w.Put(e.aaSubband[ch][31].anScale[0], 7);
  }
  for (int ch = 0; ch < kCaFullChannels; ++ch) w.PutFields(vq[ch], 10, 2);
  w.PutFields(e.abLfeCode, 8, kCaLfeSamples);
  w.Put(e.nLfeScale, 8);
  for (int ssf = 0; ssf < 2; ++ssf) {
    for (int ch = 0; ch < kCaFullChannels; ++ch) {
      for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
        for (const tCaCode& code : e.aaaaCode[ch][ssf][sb]) w.Put(code.dwValue, code.nBits);
      }
    }
    w.Put(0xFFFF, 16);  // subsubframe sync
  }
  w.Flush();
  return kCaHeaderBits + static_cast<int>(w.BitsWritten());
}

int FindCaSyncWord(const uint16_t* pFrame, int nBits) {
  for (int i = 2; (i + 2) * 16 <= nBits; ++i) {
    if (pFrame[i] == 0x7FFE && pFrame[i + 1] == 0x8001) return i;
  }
  return -1;
}

}  // namespace sysfx
