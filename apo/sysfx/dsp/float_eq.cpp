/*
 * Runs the ten-band graphic equaliser on interleaved float buffers as a 32-tap FIR with one
 * history ring per channel. GraphicEqInit allocates the state, builds the engine tables and makes
 * a first design. GraphicEqDesign, also reached through GraphicEqGainsChanged, converts the
 * engine's taps into the back slot and publishes that slot through the atomic middle index.
 * GraphicEqProcess swaps the published slot into its front slot at the start of a buffer. Design
 * calls share the plain nBack, so they must not overlap each other.
 */
#include "apo/sysfx/dsp/float_eq.h"

#include <cstring>

#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {

// High bit of the middle index: the designer sets it when publishing a slot, and the real-time
// thread clears it by taking the slot.
constexpr uint32_t kFreshDesign = 0x80000000u;
constexpr int kFirFirstTap = sorvik::kEqFirFirstTap;

::tEqParams ParamsOf(const int32_t aiGainDB[10]) {
  ::tEqParams params{};
  std::memcpy(params.iGainDB, aiGainDB, sizeof params.iGainDB);
  return params;
}

}  // namespace

bool GraphicEqInit(tGraphicEqState* s, const int32_t aiGainDB[10], int channels, float sampleRate) {
  // Zeroing first lets GraphicEqRelease run after any failure below.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  // The rings are eight; a design needs a rate above 2000 Hz.
  if (channels < 1 || channels > kFloatEqMaxChannels || !(sampleRate > 2000.0f) || !(sampleRate <= 4.0e9f)) {
    return false;
  }
  s->nChannels = channels;
  s->pDesign = sorvik::GraphicEqCreate();
  s->pSlots = static_cast<tFloatEqTaps*>(sorvik::AllocateEqBuffer(3 * sizeof(tFloatEqTaps)));
  float* rings = static_cast<float*>(sorvik::AllocateEqBuffer(kFloatEqMaxChannels * kFloatEqRing * sizeof(float)));
  if (s->pDesign == nullptr || s->pSlots == nullptr || rings == nullptr) {
    // The rings are freed here because apHistory is not yet set, so GraphicEqRelease will not see
    // them.
    sorvik::FreeEqBuffer(rings);
    return false;
  }
  std::memset(s->pSlots, 0, 3 * sizeof(tFloatEqTaps));
  std::memset(rings, 0, kFloatEqMaxChannels * kFloatEqRing * sizeof(float));
  for (int c = 0; c < kFloatEqMaxChannels; ++c) s->apHistory[c] = rings + c * kFloatEqRing;
  s->nFront = 0;
  s->nMiddle.store(1, std::memory_order_relaxed);
  s->nBack = 2;
  // The engine's init builds the twiddles and bit reversal; its first design is redone below.
  const ::tEqParams params = ParamsOf(aiGainDB);
  if (!NT_SUCCESS(sorvik::GraphicEqInit(s->pDesign, &params, 1, static_cast<unsigned>(sampleRate)))) return false;
  if (GraphicEqDesign(s, aiGainDB, sampleRate) != 0) return false;
  // The first design runs from the first buffer on.
  s->nFront = s->nMiddle.exchange(s->nFront, std::memory_order_acq_rel) & ~kFreshDesign;
  s->bReady = 1;
  return true;
}

void GraphicEqRelease(tGraphicEqState* s) {
  sorvik::GraphicEqRelease(s->pDesign);
  sorvik::FreeEqBuffer(s->pSlots);
  sorvik::FreeEqBuffer(s->apHistory[0]);
  std::memset(static_cast<void*>(s), 0, sizeof *s);
}

int GraphicEqGainsChanged(tGraphicEqState* s, const int32_t aiGainDB[10], float sampleRate) {
  if (std::memcmp(aiGainDB, s->aiGainDB, sizeof s->aiGainDB) == 0 && sampleRate == s->fSampleRate) return 0;
  return GraphicEqDesign(s, aiGainDB, sampleRate);
}

int GraphicEqDesign(tGraphicEqState* s, const int32_t aiGainDB[10], float sampleRate) {
  if (s->pDesign == nullptr || s->pSlots == nullptr) return STATUS_UNSUCCESSFUL;
  // The upper bound keeps the later conversion to uint32_t in range.
  if (!(sampleRate > 2000.0f) || !(sampleRate <= 4.0e9f)) return STATUS_INVALID_PARAMETER;
  int32_t points[12];
  points[0] = aiGainDB[0];
  // The ten gains, with the first and last repeated at the ends, make the twelve interpolation
  // points.
  for (int i = 0; i < sorvik::kEqBandCount; ++i) points[i + 1] = aiGainDB[i];
  points[11] = aiGainDB[9];
  // The engine's design context takes the rate as an integer; out-of-range gains are held at the
  // ends of its table.
  s->pDesign->nLastRate = static_cast<uint32_t>(sampleRate);
  const NTSTATUS status = sorvik::GraphicEqInterpolateBands(s->pDesign, points, s->pDesign->pTaps);
  if (!NT_SUCCESS(status)) return status;
  // Recorded only now, so a design that failed is tried again at the next change.
  std::memcpy(s->aiGainDB, aiGainDB, sizeof s->aiGainDB);
  s->fSampleRate = sampleRate;
  tFloatEqTaps* back = &s->pSlots[s->nBack];
  for (int n = 0; n < sorvik::kEqDesignTaps; ++n) back->afTaps[n] = static_cast<float>(s->pDesign->pTaps[n]) / 256.0f;
  back->fSampleRate = sampleRate;
  // Publishes the back slot flagged as fresh and takes the old middle as the new back, so a design
  // the real-time thread never took is overwritten by the next one. The acq_rel exchange orders
  // the tap writes before the publication.
  s->nBack = s->nMiddle.exchange(s->nBack | kFreshDesign, std::memory_order_acq_rel) & ~kFreshDesign;
  return 0;
}

int GraphicEqProcess(tGraphicEqState* s, float* pBuffer, int frames) {
  if (!s->bReady || pBuffer == nullptr || frames <= 0) return 0;
  // The relaxed load only tests the flag; the exchange carries the acquire and hands the old front
  // back as the unflagged middle.
  if (s->nMiddle.load(std::memory_order_relaxed) & kFreshDesign) {
    s->nFront = s->nMiddle.exchange(s->nFront, std::memory_order_acq_rel) & ~kFreshDesign;
  }
  const tFloatEqTaps& taps = s->pSlots[s->nFront];
  if (taps.fSampleRate > kFloatEqMaxRate) return 0;
  const float* h = taps.afTaps;
  const int channels = s->nChannels;
  for (int c = 0; c < channels; ++c) {
    float* ring = s->apHistory[c];
    // p marks the oldest sample of this channel's ring; the modulo keeps it below 31.
    uint32_t p = s->anRingPos[c] % kFloatEqRing;
    float* x = pBuffer + c;
    for (int i = 0; i < frames; ++i, x += channels) {
      const float in = SanitizeSample(*x);
      // Oldest first: ring[p] meets tap 79, the newest tap 49, the input tap 48.
      float y = in * h[kFirFirstTap];
      for (uint32_t k = 0; k < kFloatEqRing; ++k) {
        uint32_t r = p + k;
        if (r >= kFloatEqRing) r -= kFloatEqRing;
        y += ring[r] * h[79 - k];
      }
      // The input replaces the oldest sample, and p then moves to the next oldest.
      ring[p] = in;
      if (++p == kFloatEqRing) p = 0;
      *x = ClipUnit(y);
    }
    s->anRingPos[c] = p;
  }
  return 0;
}

}  // namespace sysfx
