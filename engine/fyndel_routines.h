// The processing object's own FFT and IIR routines: a plain radix-2 transform over its own
// quarter-wave tables and a direct-form IIR whose rounding order is fixed, so the third-order
// bass low-passes come out sample for sample the same on every machine.
#pragma once

#include "engine/engine_backend.h"

namespace ENGINE_NS {

// The build's three tables: cosines of 2 pi k / 2048 for k = 0..512 (the last exactly 0), the
// sines likewise (the first exactly 0), and the 10-bit bit reversal of 0..1023 followed by the
// words 1024 and 1025.
struct tFftRadix2Tables {
  float afCos[513];
  float afSin[513];
  int32_t aiReverse[1026];
};
const tFftRadix2Tables& FftRadix2Tables();
void FftRadix2FillTables();

// Unscaled forward transform of 1024 interleaved complex floats, in place.
void FftRadix2(float* pData);

// One run over iLength samples: pDst := the filtered pSrc (they may be the same array). The
// record is its own filter state: pDelay holds x(-1)..x(-N) then y(-1)..y(-N) and is left
// holding the block's last inputs and outputs.
void IirFilterDirect(tIirRun* pRun);

}  // namespace ENGINE_NS
