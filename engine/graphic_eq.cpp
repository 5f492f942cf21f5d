/*
 * Builds and runs a ten-band graphic equaliser in fixed point. GraphicEqCreate gives a zeroed
 * state that has only its twiddle table. GraphicEqInit adds the bit-reversal table and the tap,
 * spectrum, history and curve buffers, then makes the first design. A design runs
 * GraphicEqGainsChanged, then GraphicEqInterpolateBands, then GraphicEqDesignTaps: it spreads the
 * band gains over a 513-bin curve, gives the curve the phase of a 64-sample delay,
 * inverse-transforms it in pSpectrum and windows 128 taps. GraphicEqProcess redesigns when the
 * gains or the rate differ from the last design, then runs 32 of those taps per sample through
 * GraphicEqFir, whose interleaved history ring is shared by all channels.
 */
#include "engine/graphic_eq.h"

#include <cstring>

namespace ENGINE_NS {

namespace {

#include "engine/graphic_eq_tables.inc"

// Band points in Hz; the last point is set from the rate.
const uint32_t GEQ_BAND_FREQUENCIES[12] = {0, 60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000, 0};

// Angles are integers with 3216 to the whole turn, so a quarter turn is 804 steps, and the sine
// table is read at one entry per 8 steps (r >> 3).
constexpr int kAnglesPerTurn = 3216;
constexpr int kAnglesPerQuarter = 804;
constexpr int kFftSize = 1024;
// The 31 past frames plus the current sample make up the 32 taps that GraphicEqFir runs.
constexpr int kHistoryFrames = kEqFirTaps - 1;

// A gain outside the table's range is held at its end rather than read past it.
int ClampGainDB(int32_t g) { return g < kEqMinGainDB ? kEqMinGainDB : (g > kEqMaxGainDB ? kEqMaxGainDB : g); }

// Only a state whose GraphicEqInit succeeded has every buffer and a channel count; otherwise
// GraphicEqProcess refuses to filter.
bool IsComplete(const tGraphicEqState* s) {
  return s->pTwiddle != nullptr && s->pBitReverse != nullptr && s->pTaps != nullptr && s->pSpectrum != nullptr &&
         s->pHistory != nullptr && s->pCurve != nullptr && s->nChannels != 0;
}

// Clamps symmetrically to ±32767, so -32768 never comes out.
int16_t Saturate16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32767 ? -32767 : v)); }

}  // namespace

tGraphicEqState* GraphicEqCreate() {
  auto* state = static_cast<tGraphicEqState*>(AllocateEqState(sizeof(tGraphicEqState)));
  if (state == nullptr) return nullptr;
  // Zeroing leaves every other buffer null and nLastRate at 0. GraphicEqInit only accepts rates
  // above 2000, so the first GraphicEqGainsChanged never matches and always makes a design.
  std::memset(state, 0, sizeof *state);
  state->pTwiddle = static_cast<int16_t(*)[2]>(AllocateEqBuffer(512 * sizeof state->pTwiddle[0]));
  if (state->pTwiddle == nullptr) {
    FreeEqState(state);
    return nullptr;
  }
  return state;
}

void GraphicEqRelease(tGraphicEqState* pState) {
  if (pState == nullptr) return;
  FreeEqBuffer(pState->pTwiddle);
  FreeEqBuffer(pState->pBitReverse);
  FreeEqBuffer(pState->pTaps);
  FreeEqBuffer(pState->pSpectrum);
  FreeEqBuffer(pState->pHistory);
  FreeEqBuffer(pState->pCurve);
  FreeEqState(pState);
}

// The state is not read. The angle is folded into one turn (a negative one wrapped up, e.g. -201
// becomes 3015) and split into quadrant q and remainder r. The first-quadrant pair for r is then
// rotated by q quarter turns, with pair[0] as cosine and pair[1] as sine: quadrant 1 gives (-sin,
// cos) of the remainder.
void GraphicEqSinCos(tGraphicEqState*, int angle, int16_t pair[2]) {
  int a = angle % kAnglesPerTurn;
  if (a < 0) a += kAnglesPerTurn;
  int q = a / kAnglesPerQuarter;
  int r = a - kAnglesPerQuarter * q;
  int16_t x = GEQ_QUARTER_SINE_TABLE[r >> 3][0];
  int16_t y = GEQ_QUARTER_SINE_TABLE[r >> 3][1];
  switch (q) {
    case 0: pair[0] = x, pair[1] = y; break;
    case 1: pair[0] = static_cast<int16_t>(-y), pair[1] = x; break;
    case 2: pair[0] = static_cast<int16_t>(-x), pair[1] = static_cast<int16_t>(-y); break;
    default: pair[0] = y, pair[1] = static_cast<int16_t>(-x); break;
  }
}

NTSTATUS GraphicEqInit(tGraphicEqState* pState, const tEqParams* pParams, unsigned channels, unsigned rate) {
  if (pState == nullptr || pParams == nullptr || pState->pTwiddle == nullptr) return STATUS_INVALID_PARAMETER;
  // This is the same rate bound that GraphicEqInterpolateBands checks, so the first design cannot
  // be refused for the rate.
  if (channels == 0 || rate <= 2000) return STATUS_INVALID_PARAMETER;
  const size_t historyWords = static_cast<size_t>(kHistoryFrames) * channels;
  pState->pBitReverse = static_cast<int16_t*>(AllocateEqBuffer(kFftSize * sizeof(int16_t)));
  pState->pTaps = static_cast<int16_t*>(AllocateEqBuffer(kEqDesignTaps * sizeof(int16_t)));
  pState->pSpectrum = static_cast<int32_t(*)[2]>(AllocateEqBuffer(kFftSize * sizeof pState->pSpectrum[0]));
  pState->pHistory = static_cast<int32_t*>(AllocateEqBuffer(historyWords * sizeof(int32_t)));
  // The design's curve is allocated here, not per redesign, so a redesign on the stream cannot fail.
  pState->pCurve = static_cast<int32_t*>(AllocateEqBuffer(kEqCurveBins * sizeof(int32_t)));
  if (pState->pBitReverse == nullptr || pState->pTaps == nullptr || pState->pSpectrum == nullptr ||
      pState->pHistory == nullptr || pState->pCurve == nullptr) {
    // Buffers already obtained stay on the state for GraphicEqRelease. nChannels stays 0, so
    // IsComplete fails and processing is refused.
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(pState->pTaps, 0, kEqDesignTaps * sizeof(int16_t));
  std::memset(pState->pHistory, 0, historyWords * sizeof(int32_t));
  pState->nChannels = channels;
  pState->nRingPos = 0;

  // Twiddle m is the angle m·1608/512, where 1608 is half a turn, i.e. m π/512. For example, m =
  // 256 gives 804, a quarter turn.
  for (int m = 0; m < 512; ++m) GraphicEqSinCos(pState, (m * 1608) >> 9, pState->pTwiddle[m]);
  for (int i = 0; i < kFftSize; ++i) {
    int r = 0;
    // Ten-bit bit reversal: 1 becomes 512 and 3 becomes 768.
    for (int bit = 0; bit < 10; ++bit) r |= ((i >> bit) & 1) << (9 - bit);
    pState->pBitReverse[i] = static_cast<int16_t>(r);
  }
  return GraphicEqGainsChanged(pState, pParams, rate);
}

NTSTATUS GraphicEqGainsChanged(tGraphicEqState* pState, const tEqParams* pParams, unsigned rate) {
  // Nothing is redone while the gains and rate equal those of the last design. The compared gains
  // are written only once a design has succeeded.
  if (std::memcmp(pParams->iGainDB, pState->aiLastGainDB, sizeof pState->aiLastGainDB) == 0 &&
      rate == pState->nLastRate) {
    return STATUS_SUCCESS;
  }
  if (pState->pTaps == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Twelve curve points: the 0 Hz point repeats band 0's gain, the last point repeats band 9's,
  // and the ten band gains lie between them in order.
  int32_t points[12];
  points[0] = pParams->iGainDB[0];
  for (int i = 0; i < kEqBandCount; ++i) points[i + 1] = pParams->iGainDB[i];
  points[11] = pParams->iGainDB[9];
  // The design is made before the gains are recorded: a design that could not be made is tried
  // again at the next call instead of leaving stale taps behind a success.
  uint32_t lastRate = pState->nLastRate;
  // GraphicEqInterpolateBands reads the rate from nLastRate, so it is set before the call and put
  // back if the design fails.
  pState->nLastRate = rate;
  NTSTATUS status = GraphicEqInterpolateBands(pState, points, pState->pTaps);
  if (!NT_SUCCESS(status)) {
    pState->nLastRate = lastRate;
    return status;
  }
  std::memcpy(pState->aiLastGainDB, pParams->iGainDB, sizeof pState->aiLastGainDB);
  pState->iLastEnable = pParams->bEnable;
  return STATUS_SUCCESS;
}

NTSTATUS GraphicEqInterpolateBands(tGraphicEqState* pState, const int32_t aiPointGainDB[12], int16_t* pTaps) {
  const uint32_t r = pState->nLastRate;
  if (r <= 2000 || pState->pCurve == nullptr || pState->pSpectrum == nullptr) return STATUS_INVALID_PARAMETER;
  const uint32_t half = r / 2;
  // Band points at or above the Nyquist frequency are dropped; the last point is the Nyquist.
  int points;
  // At 44100 Hz all twelve points remain, the last moved to 22050. At 16000 Hz nine remain: 0 to
  // 6000 Hz, then 8000 in place of 12000.
  if (r <= 6000) {
    points = 7;
  } else if (r <= 12000) {
    points = 8;
  } else if (r <= 24000) {
    points = 9;
  } else if (r <= 28000) {
    points = 10;
  } else if (r <= 32000) {
    points = 11;
  } else {
    points = 12;
  }
  uint32_t f[12];
  int32_t q[12];
  for (int i = 0; i < points; ++i) {
    f[i] = i == points - 1 ? half : GEQ_BAND_FREQUENCIES[i];
    // Each point's gain is clamped to ±20 dB and offset to a table index 0..40. The Nyquist point
    // keeps the gain of the point it replaced.
    q[i] = GEQ_DB_TABLE[ClampGainDB(aiPointGainDB[i]) - kEqMinGainDB];
  }

  int32_t* curve = pState->pCurve;
  curve[0] = q[0];
  uint32_t c = 1;
  for (int i = 0; i + 1 < points; ++i) {
    // d is the curve bin of the next point. Each segment fills bins c-1..d-1, ramping from q[i] to
    // q[i+1]; a segment narrower than a bin is skipped, and one exactly a bin wide takes q[i]. At
    // 48000 Hz, 60 Hz gives d = 1 (bin 0 = q[0]) and 170 Hz gives d = 3 (bins 1 and 2 = q[1] and
    // q[2]). The Nyquist point gives d = 513, so the last segment ends at bin 512.
    uint32_t d = static_cast<uint32_t>(static_cast<uint64_t>(f[i + 1]) * kEqCurveBins / half);
    if (c > d) continue;
    for (uint32_t e = 0; e <= d - c; ++e) {
      curve[c - 1 + e] = c == d ? q[i]
                                : static_cast<int32_t>((e * static_cast<uint32_t>(q[i + 1]) +
                                                        (d - c - e) * static_cast<uint32_t>(q[i])) /
                                                       (d - c));
    }
    c = d + 1;
  }

  // The phase of a 64-sample delay: -i pi / 8 at bin i.
  int32_t(*bins)[2] = pState->pSpectrum;
  // That phase centres the impulse on sample 64 of the 128 taps kept; bin 8 lands at -1608 steps,
  // i.e. -π.
  for (int i = 0; i < kEqCurveBins; ++i) {
    int16_t cs[2];
    GraphicEqSinCos(pState, -201 * i, cs);
    bins[i][0] = (cs[0] * curve[i]) >> 8;
    bins[i][1] = (cs[1] * curve[i]) >> 8;
  }
  GraphicEqDesignTaps(pState, bins, pTaps);
  return STATUS_SUCCESS;
}

void GraphicEqDesignTaps(tGraphicEqState* pState, const int32_t (*pBins)[2], int16_t* pTaps) {
  int32_t(*X)[2] = pState->pSpectrum;
  // GraphicEqInterpolateBands passes pSpectrum itself, so no copy is made in that case.
  if (pBins != X) std::memcpy(X, pBins, kEqCurveBins * sizeof X[0]);
  // Bins 1..511 are mirrored as their conjugates into 1023..513, so the inverse of the curve comes
  // out real and only its real part needs reading. Bins 0 and 512 stay as given.
  for (int i = 0; i <= 510; ++i) {
    X[513 + i][0] = X[511 - i][0];
    X[513 + i][1] = -X[511 - i][1];
  }
  // Radix-2 decimation in frequency with twiddles turning by +m pi / 512: the inverse transform
  // without its 1/1024, output in bit-reversed order.
  for (int span = kFftSize, stride = 1; span >= 2; span /= 2, stride *= 2) {
    const int half = span / 2;
    // Pair j = 0 has twiddle 1 and is done without a multiply.
    for (int g = 0; g < kFftSize; g += span) {
      int32_t xr = X[g][0], xi = X[g][1], yr = X[g + half][0], yi = X[g + half][1];
      X[g][0] = xr + yr, X[g][1] = xi + yi;
      X[g + half][0] = xr - yr, X[g + half][1] = xi - yi;
    }
    for (int j = 1; j < half; ++j) {
      // Twiddles are Q8 (256 = 1), hence the >> 8 below. j·stride stays below 512; e.g. at span 8
      // and stride 128, j = 1..3 read entries 128, 256 and 384.
      const int64_t wc = pState->pTwiddle[j * stride][0];
      const int64_t ws = pState->pTwiddle[j * stride][1];
      for (int g = 0; g < kFftSize; g += span) {
        int32_t* x = X[g + j];
        int32_t* y = X[g + j + half];
        int64_t dr = static_cast<int64_t>(x[0]) - y[0], di = static_cast<int64_t>(x[1]) - y[1];
        x[0] += y[0], x[1] += y[1];
        y[0] = static_cast<int32_t>((wc * dr - ws * di) >> 8);
        y[1] = static_cast<int32_t>((ws * dr + wc * di) >> 8);
      }
    }
  }
  // Output n sits at its bit-reversed position. The >> 10 is the 1/1024 the transform left out,
  // followed by the Q8 window. GraphicEqProcess runs taps 48..79 of these.
  for (int n = 0; n < kEqDesignTaps; ++n) {
    int32_t re = X[pState->pBitReverse[n]][0];
    pTaps[n] = static_cast<int16_t>((GEQ_WINDOW[n] * (re >> 10)) >> 8);
  }
}

int32_t GraphicEqFir(tGraphicEqState* pState, int32_t sample, const int16_t* h, int /*tapCount*/, int channels,
                     int /*bits*/) {
  // The ring has 31 slots per channel, and each interleaved sample takes one call. The slot at p
  // was therefore written 31 frames ago by this same channel. With 2 channels the ring is 62
  // slots, and p, p+2, .., p+60 (= p-2) run from 31 frames ago to 1.
  const uint32_t ring = static_cast<uint32_t>(kHistoryFrames) * static_cast<uint32_t>(channels);
  const uint32_t p = pState->nRingPos % ring;
  int32_t* history = pState->pHistory;
  // Forward from p in steps of the channel count: this channel's samples 31, 30, .. 1 ago.
  int64_t acc = static_cast<int64_t>(h[0]) * sample;
  uint32_t k = p;
  for (int m = kHistoryFrames; m >= 1; --m) {
    acc += static_cast<int64_t>(h[m]) * history[k];
    k += static_cast<uint32_t>(channels);
    if (k >= ring) k -= ring;
  }
  // The current sample replaces the oldest only after that one was read, so the ring keeps the
  // last 31 frames.
  history[p] = sample;
  pState->nRingPos = p + 1;
  // The taps are Q8, so the sum is shifted back before saturation.
  return Saturate16(acc >> 8);
}

NTSTATUS GraphicEqProcess(tGraphicEqState* pState, int16_t* pData, unsigned cbData, const tEqParams* pParams,
                          int channels, int rate, short bitsPerSample) {
  if (pState == nullptr || pParams == nullptr || !IsComplete(pState)) return STATUS_UNSUCCESSFUL;
  // The history holds 31 frames of the channel count it was built for; more would overrun it.
  if (channels <= 0 || static_cast<unsigned>(channels) > pState->nChannels || rate <= 0) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = GraphicEqGainsChanged(pState, pParams, static_cast<unsigned>(rate));
  if (!NT_SUCCESS(status)) return status;
  // A null buffer still brings the design up to date.
  if (pData == nullptr) return status;

  // Taps 48..79 lie around the design's centre at 64.
  const int16_t* taps = pState->pTaps + kEqFirFirstTap;
  // Whole frames only: a trailing partial frame would leave the ring out of step with the channels
  // for the rest of the stream.
  if (bitsPerSample == 16) {
    // For example, 10 bytes of stereo make 2 frames, or 4 samples; the last 2 bytes are left as
    // they are.
    const size_t samples = cbData / (2u * channels) * channels;
    for (size_t i = 0; i < samples; ++i) {
      pData[i] = static_cast<int16_t>(GraphicEqFir(pState, pData[i], taps, kEqFirTaps, channels, 16));
    }
  } else {
    const size_t words = cbData / (4u * channels) * channels;
    auto* bytes = reinterpret_cast<uint8_t*>(pData);
    for (size_t i = 0; i < words; ++i) {
      int32_t word;
      std::memcpy(&word, bytes + 4 * i, 4);
      // Only the high 16 bits of each container are filtered.
      int32_t y = GraphicEqFir(pState, static_cast<int16_t>(static_cast<uint32_t>(word) >> 16), taps, kEqFirTaps,
                               channels, 16);
      // The filtered value in both halves.
      uint32_t half = static_cast<uint16_t>(y);
      uint32_t out = half << 16 | half;
      std::memcpy(bytes + 4 * i, &out, 4);
    }
  }
  return status;
}

}  // namespace ENGINE_NS
