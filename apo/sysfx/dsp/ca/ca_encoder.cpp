#include "apo/sysfx/dsp/ca/ca_encoder.h"

#include <algorithm>

#include "apo/sysfx/dsp/bitstream/bit_writer.h"
#include "apo/sysfx/dsp/ca/ca_allocation.h"
#include "apo/sysfx/dsp/ca/ca_levels.h"
#include "apo/sysfx/dsp/ca/ca_lfe.h"
#include "apo/sysfx/dsp/ca/ca_pack.h"
#include "apo/sysfx/dsp/ca/ca_prediction.h"
#include "apo/sysfx/dsp/ca/ca_quantize.h"

namespace sysfx {

namespace {

// The C library's classic linear congruential generator, 15 bits per call.
uint16_t NextRandom(uint32_t* pState) {
  *pState = *pState * 214013u + 2531011u;
  return static_cast<uint16_t>((*pState >> 16) & 0x7FFF);
}

void ChooseSubband(tCaEncoder* e, int ch, int sb, bool bMayPredict) {
  tCaSubband& s = e->aaSubband[ch][sb];
  DecideCaTransient(e->aaafSubband[ch][sb], sb, &s);
  if (bMayPredict && sb < kCaPredictedSubbands && !s.bTransient) {
    double sequence[4 + kCaSubbandSamples];
    std::copy(e->aaafReconstructed[ch][sb], e->aaafReconstructed[ch][sb] + 4, sequence);
    std::copy(e->aaafSubband[ch][sb], e->aaafSubband[ch][sb] + kCaSubbandSamples, sequence + 4);
    DecideCaPrediction(sequence, &s);
  }
  s.anScale[0] = CaScaleIndex(s.afLevel[0]);
  s.anScale[1] = s.bTransient ? CaScaleIndex(s.afLevel[1]) : 0;
}

void ChooseSubbands(tCaEncoder* e) {
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaSubbands; ++sb) ChooseSubband(e, ch, sb, true);
  }
}

// Switches the first plain subband to transient mode with its own scale twice: the stream
// changes, the samples' codes do not.
bool SwitchOneSubband(tCaEncoder* e) {
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      tCaSubband& s = e->aaSubband[ch][sb];
      if (!s.bTransient && !s.bPredicted) {
        s.bTransient = true;
        s.anScale[1] = s.anScale[0];
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void QuantizeCaSubbands(tCaEncoder* e) {
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaCodedSubbands; ++sb) {
      if (QuantizeCaSubband(e, ch, sb)) continue;
      // The closed loop left 24 bits, where the decoders' reconstructions part from ours: the
      // subband goes without prediction, scaled to its own level, in the bits it was given.
      ChooseSubband(e, ch, sb, false);
      QuantizeCaSubband(e, ch, sb);
    }
  }
}

int PackCaFrameWithoutSyncWord(uint16_t* pFrame, tCaEncoder* e, const uint16_t (&vq)[kCaFullChannels][2]) {
  int bits = PackCaFrame(pFrame, *e, vq);
  if (FindCaSyncWord(pFrame, bits) >= 0 && SwitchOneSubband(e)) {
    std::fill(pFrame + kCaHeaderWords, pFrame + kCaBufferWords, uint16_t{0});
    bits = PackCaFrame(pFrame, *e, vq);
  }
  return bits;
}

void PrepareCaFrameBuffer(uint16_t* pFrame) {
  std::fill(pFrame, pFrame + kCaBufferWords, uint16_t{0});
  CBitWriter w;
  w.Start(pFrame, kCaHeaderBits);
  WriteCaHeader(&w);
}

int EncodeCaFrame(const float* const* ppPlanes, tCaEncoder* e, uint16_t* pFrame) {
  ChooseSubbands(e);
  EncodeCaLfe(ppPlanes[kCaFullChannels], e);
  AllocateCaBits(e);
  QuantizeCaSubbands(e);
  uint16_t vq[kCaFullChannels][2];
  for (auto& channel : vq) {
    for (uint16_t& index : channel) index = NextRandom(&e->dwRandom) % 1024;
  }
  const int bits = PackCaFrameWithoutSyncWord(pFrame, e, vq);
  // The last four reconstructed samples carry the prediction into the next frame.
  for (int ch = 0; ch < kCaFullChannels; ++ch) {
    for (int sb = 0; sb < kCaSubbands; ++sb) {
      double* rec = e->aaafReconstructed[ch][sb];
      std::copy(rec + kCaSubbandSamples, rec + kCaSubbandSamples + 4, rec);
    }
  }
  return bits;
}

}  // namespace sysfx
