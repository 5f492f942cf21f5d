/*
 * Quantises one subband's sixteen samples in a closed loop. Each prediction reads earlier
 * reconstructions in rec, so it follows what a decoder rebuilds. It then writes eight code slots
 * per subsubframe: one block code for every four samples when the allocation index is 7 or less,
 * or eight plain fields of a - 3 bits above that. It returns false, before writing codes, when a
 * predicted subband leaves 24 bits.
 */
#include "apo/sysfx/dsp/ca/ca_quantize.h"

#include <algorithm>
#include <cmath>

#include "apo/sysfx/dsp/ca/ca_prediction.h"
#include "apo/sysfx/dsp/ca/ca_tables.h"

namespace sysfx {

namespace {

constexpr int kBlockLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};
// The number of bits that holds levels^4. Example: 3^4 = 81 fits 7 bits, and 25^4 = 390625 fits 19
// bits.
constexpr int kBlockCodeBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};

}  // namespace

// CA_STEP_SIZE is scaled by 2^22, hence the division.
double CaStepSize(int a, int j) { return CA_STEP_SIZE[a] * static_cast<double>(CA_SCALE_FACTOR[j]) / 4194304.0; }

bool QuantizeCaSubband(tCaEncoder* e, int ch, int sb) {
  const tCaSubband& s = e->aaSubband[ch][sb];
  const double* in = e->aaafSubband[ch][sb];
  double* rec = e->aaafReconstructed[ch][sb];  // rec[4 + n] is sample n
  const int a = s.nAbits;
  int q[kCaSubbandSamples];
  double lo, hi;
  if (a <= 7) {
    hi = (kBlockLevels[a] - 1) / 2;
    lo = -hi;
  } else {
    // Example: a = 8 gives the range -16..15, the span of a - 3 = 5 bits.
    hi = std::ldexp(1.0, a - 4) - 1.0;
    lo = -hi - 1.0;
  }
  for (int n = 0; n < kCaSubbandSamples; ++n) {
    // A transient subband's second subsubframe uses its second scale.
    const int scale = s.bTransient && n >= 8 ? s.anScale[1] : s.anScale[0];
    const double step = CaStepSize(a, scale);
    // rec[4 + n] - 1 .. rec[4 + n] - 4 include this frame's earlier reconstructions.
    const double prediction = s.bPredicted ? PredictCaSample(&rec[4 + n], s.aiCoeff) : 0.0;
    if (a == 0) {
      q[n] = 0;
      rec[4 + n] = 0.0;
      continue;
    }
    q[n] = static_cast<int>(std::clamp(std::floor((in[n] - prediction) / step + 0.5), lo, hi));
    rec[4 + n] = q[n] * step + prediction;
    const bool inside = IsCaSampleInRange(prediction) && IsCaSampleInRange(q[n] * step) && IsCaSampleInRange(rec[4 + n]);
    // This returns before any code is written. aaaaCode keeps its old words, and rec holds part of
    // the frame.
    if (s.bPredicted && !inside) return false;
  }
  for (int ssf = 0; ssf < 2; ++ssf) {
    tCaCode* code = e->aaaaCode[ch][ssf][sb];
    const int* qs = q + 8 * ssf;
    std::fill(code, code + 8, tCaCode{0, 0});
    if (a == 0) continue;
    if (a <= 7) {
      const int levels = kBlockLevels[a], offset = (levels - 1) / 2;
      for (int block = 0; block < 2; ++block) {
        uint32_t value = 0;
        // Sample 4 * block is the least significant digit. With 3 levels the value is d0 + 3 d1 +
        // 9 d2 + 27 d3 after the offset.
        for (int i = 3; i >= 0; --i) value = value * levels + static_cast<uint32_t>(qs[4 * block + i] + offset);
        // Slots 2..7 keep zero length and write nothing.
        code[block] = {value, static_cast<uint8_t>(kBlockCodeBits[a])};
      }
    } else {
      const int bits = a - 3;
      for (int i = 0; i < 8; ++i) {
        // Masking keeps two's complement. Example: -1 at 5 bits becomes 31.
        code[i] = {static_cast<uint32_t>(qs[i]) & ((1u << bits) - 1), static_cast<uint8_t>(bits)};
      }
    }
  }
  return true;
}

}  // namespace sysfx
