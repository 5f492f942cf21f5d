// The filter bank's windows and transforms, compiled once for every processor (SSE2 pairs) and
// once with AVX (quads); each build in the namespace of its instruction set. Every lane keeps
// the order of the scalar sums, so both builds give the same values bit for bit.

#include "engine/upmix_dct_kernel.h"
#include "engine/upmix_filter_bank.h"
#include "engine/upmix_tables.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {

namespace {

constexpr double kOutputScale = 1.0 / 2147483648.0;  // 2^-31
constexpr int kPhases = 2 * kUpmixSlice;
constexpr int kTapsPerPhase = kUpmixTaps / kPhases;
constexpr int kHalfSlice = kUpmixSlice / 2;
constexpr int kLanes = tLanes::kLanes;

const double* Slot(const double* pHistory, int iSlot) {
  return pHistory + (iSlot % kUpmixHistorySlots) * kUpmixSlice;
}

// The kLanes values ending at p + kLanes - 1, last first.
tLanes LoadReversed(const double* p) { return Reverse(tLanes::Load(p)); }

// Y(i) = sum over j of w(i + 64j) h(i + 64j) with h oldest first: phase i < 32 reads slice 2j of
// the history, phase 32 + i slice 2j + 1. Eight phases at a time, each in the order of j. Then
// u(i) = Y(i) - Y(31 - i) - Y(32 + i) - Y(63 - i).
void WindowInput(tUpmixAnalysis* p, int iSlot) {
  constexpr int kPacks = 8 / kLanes;
  const double* w = UPMIX_WINDOW;
  const double* slices[kUpmixHistorySlots];  // oldest first
  for (int t = 0; t < kUpmixHistorySlots; ++t) slices[t] = Slot(p->adHistory, iSlot + 1 + t);
  double* y = p->adPartial;
  for (int i = 0; i < kPhases; i += 8) {
    const int half = i / kUpmixSlice, n = i % kUpmixSlice;
    tLanes sums[kPacks];
    for (tLanes& sum : sums) sum = tLanes::Zero();
#pragma GCC unroll 8
    for (int j = 0; j < kTapsPerPhase; ++j) {
      const double* h = slices[2 * j + half] + n;
      const double* row = w + i + kPhases * j;
#pragma GCC unroll 4
      for (int q = 0; q < kPacks; ++q) {
        sums[q] = sums[q] + tLanes::Load(row + kLanes * q) * tLanes::Load(h + kLanes * q);
      }
    }
    for (int q = 0; q < kPacks; ++q) sums[q].Store(y + i + kLanes * q);
  }
  for (int i = 0; i < kUpmixSlice; i += kLanes) {
    const tLanes u = tLanes::Load(y + i) - LoadReversed(y + kUpmixSlice - kLanes - i);
    (u - tLanes::Load(y + kUpmixSlice + i) - LoadReversed(y + kPhases - kLanes - i)).Store(p->adFolded + i);
  }
}

// With S the transformed slices newest first, O(j) += sum over m of (S(j + 64m) - S(31 - j + 64m))
// w(j + 64m) and O(32 + j) -= sum over m of (S(j + 64m) + S(31 - j + 64m)) w(32 + j + 64m). Only
// the mirrored differences D(j) and sums A(j), j < 16, of a slice are ever read, at every even
// age, so each slice is kept as those 32 values: D(0..15), then A(0..15). For j >= 16 the
// differences change sign, and by the window's antisymmetry w(31 - j + 64m) = -w(32 + j + 64(7 - m))
// and w(63 - j + 64m) = -w(j + 64(7 - m)), so every sum reads the window forwards; the signs
// cancel exactly, and each sum keeps the order of m.
//
// The accumulator's two halves take turns by the slot's parity: O(0..31), carried from the last
// slice, is finished straight into the samples (the next slice writes that half afresh);
// O(32..63) starts from zero in the other half, which the next slice finishes. Nothing is copied
// or cleared between slices.
void WindowOutput(tUpmixSynthesis* p, int iSlot, const double* pTransformed, double* pSamples) {
  const double* w = UPMIX_WINDOW;
  const double* s = pTransformed;
  double* o = p->adAccumulator + (iSlot & 1) * kUpmixSlice;
  double* fresh = p->adAccumulator + (~iSlot & 1) * kUpmixSlice;
  double* current = p->adHistory + iSlot * kUpmixSlice;
  for (int j = 0; j < kHalfSlice; j += kLanes) {
    const tLanes a = tLanes::Load(s + j), b = LoadReversed(s + kUpmixSlice - kLanes - j);
    (a - b).Store(current + j);
    (a + b).Store(current + kHalfSlice + j);
  }
  const double* slices[kTapsPerPhase];  // ages 0, 2, .., 14
  for (int m = 0; m < kTapsPerPhase; ++m) slices[m] = Slot(p->adHistory, iSlot + kUpmixHistorySlots - 2 * m);
  const tLanes scale = tLanes::Broadcast(&kOutputScale);
  for (int j = 0; j < kHalfSlice; j += kLanes) {
    tLanes front = tLanes::Zero(), frontMirror = tLanes::Zero();
    tLanes back = tLanes::Zero(), backMirror = tLanes::Zero();
#pragma GCC unroll 8
    for (int m = 0; m < kTapsPerPhase; ++m) {
      const tLanes d = tLanes::Load(slices[m] + j), a = tLanes::Load(slices[m] + kHalfSlice + j);
      const double* rowM = w + kPhases * m + j;
      const double* rowMirror = w + kPhases * (kTapsPerPhase - 1 - m) + j;
      front = front + d * tLanes::Load(rowM);
      frontMirror = frontMirror + d * tLanes::Load(rowMirror + kUpmixSlice);
      back = back + a * tLanes::Load(rowM + kUpmixSlice);
      backMirror = backMirror + a * tLanes::Load(rowMirror);
    }
    // Samples (O(j) + front) and (O(31 - j) + frontMirror), scaled; O(32 + j) = 0 - back and
    // O(63 - j) = 0 + backMirror (from zero, as the sums always were, which keeps the sign of a zero).
    const int mirror = kUpmixSlice - kLanes - j;
    ((tLanes::Load(o + j) + front) * scale).Store(pSamples + j);
    ((tLanes::Load(o + mirror) + Reverse(frontMirror)) * scale).Store(pSamples + mirror);
    (tLanes::Zero() - back).Store(fresh + j);
    (tLanes::Zero() + Reverse(backMirror)).Store(fresh + mirror);
  }
}

}  // namespace

void AppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples) {
  double* slot = p->adHistory + iSlot * kUpmixSlice;
  const tLanes scale = tLanes::Broadcast(&kUpmixInputScale);
  for (int n = 0; n < kUpmixSlice; n += kLanes) (tLanes::LoadFloats(pSamples + n) * scale).Store(slot + n);
}

void Analyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot) {
  WindowInput(pLeft, iSlot);
  WindowInput(pRight, iSlot);
  double* const bands[2] = {pLeft->adBand, pRight->adBand};
  const double* const folded[2] = {pLeft->adFolded, pRight->adFolded};
  DctIv32Lanes<tPair>(bands, folded);
}

// The widest pack the outputs fill beyond a pair, a pair for the rest; a pack's spare lanes
// repeat its last output into scratch.
void Synthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot) {
  for (int i = 0; i < n;) {
    const int remaining = n - i;
    const int lanes = remaining > tPair::kLanes ? kLanes : tPair::kLanes;
    double transformed[kLanes][kUpmixSlice];
    double* out[kLanes];
    const double* in[kLanes];
    for (int l = 0; l < lanes; ++l) {
      out[l] = transformed[l];
      in[l] = apOutputs[i + (l < remaining ? l : remaining - 1)]->adBand;
    }
    if (lanes == tPair::kLanes) {
      DctIv32Lanes<tPair>(out, in);
    } else {
      DctIv32Lanes<tLanes>(out, in);
    }
    for (int l = 0; l < lanes && l < remaining; ++l) {
      WindowOutput(apOutputs[i + l], iSlot, transformed[l], apSamples[i + l]);
    }
    i += lanes;
  }
}

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
