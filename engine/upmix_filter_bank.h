// The up-mixer's 32-band cosine-modulated filter bank. Analysis followed by synthesis of unchanged
// bands gives the input back 480 samples later, at 0.7071 of its level once the input scale of
// UpmixAppendInput and the output scale of UpmixSynthesise are counted.
//
// Every history of the bank is a ring of 16 slices of 32 values, all turning together: iSlot is
// the slot of the current slice, which replaces the oldest; the slot after it holds the oldest
// slice still kept. Nothing moves as the slices go by. Likewise each synthesis accumulator's two
// halves take turns with the slot's parity: the half of the current slice's output, the half
// the next slice finishes.
#pragma once

#include "engine/engine_level.h"
#include "engine/upmix.h"

namespace ENGINE_NS {

// Scale of the input samples (2^31 x 45.254834); the steering's constants are set for it.
constexpr double kUpmixInputScale = 97184015973.5947;
constexpr int kUpmixHistorySlots = kUpmixTaps / kUpmixSlice;

inline int UpmixNextSlot(int iSlot) { return (iSlot + 1) % kUpmixHistorySlots; }
// The 32 newest input samples of a channel.
inline const double* UpmixNewestInput(const tUpmixAnalysis* p, int iSlot) { return p->adHistory + iSlot * kUpmixSlice; }

// Puts 32 new samples, scaled, into the slot of the current slice.
void UpmixAppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples);
// The 32 band values of the slice of both channels from their histories: windowed partial sums
// and folding of each, then the two transforms side by side.
void UpmixAnalyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot);
// The 32 samples of each of n outputs from their band values (unscaled to the input's range);
// the transforms run side by side.
void UpmixSynthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot);

// The three calls above, and whole slices, run on the widest build the processor has: the bank's
// kernels and the slice's steering are compiled once for every processor and once with AVX, which
// gives the same values bit for bit in fewer steps (engine_level.h).
namespace sse2 {
void AppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples);
void Analyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot);
void Synthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot);
// One slice of UpmixProcessPlanes, its arguments checked and the state set up.
void ProcessSlice(tUpmixState* s, const float* pLeft, const float* pRight, const tUpmixOutputs* pOutputs,
                  int iOffset);
}  // namespace sse2
namespace avx {
void AppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples);
void Analyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot);
void Synthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot);
void ProcessSlice(tUpmixState* s, const float* pLeft, const float* pRight, const tUpmixOutputs* pOutputs,
                  int iOffset);
}  // namespace avx

// Whether the channel count has output o (eUpmixOutput).
inline bool UpmixUsesOutput(int iChannels, int iOutput) {
  switch (iOutput) {
    case kUpmixSurroundLeft:
    case kUpmixSurroundRight:
      return iChannels != 3;
    case kUpmixBackLeft:
      return iChannels == 6 || iChannels == 7;
    case kUpmixBackRight:
      return iChannels == 7;
    default:
      return true;
  }
}

}  // namespace ENGINE_NS
