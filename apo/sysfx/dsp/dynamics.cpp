/*
 * Applies a level-dependent gain to interleaved PCM or float frames. ProcessDynamics decodes each
 * frame through ReadSample and averages the larger absolute sample of the first two channels over
 * half-millisecond windows. It passes each mean, scaled by FullScale to a full scale of 1, to
 * UpdateDynamicsGain, and WriteScaled applies the resulting smoothed gain to every channel.
 * InitDynamicsDefaults must run first. SetDynamicsFormat enables processing, and
 * SetDynamicsParameters swaps the curve only when all its derived values are usable.
 */
#include "apo/sysfx/dsp/dynamics.h"

#include <cmath>
#include <cstring>

#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {

// The sign is ignored and the level is at most 1: 6 or -6 dB both give 10^-0.3, about 0.501.
float KneeLevel(float dB) { return std::pow(10.0f, -std::fabs(dB) / 20.0f); }
// 0.5 ms is the update period: 1 ms gives 1 - e^-1.1 ≈ 0.667 and 200 ms about 0.0055, the same
// coefficients InitDynamicsDefaults sets.
float SmoothingFor(int32_t ms) { return 1.0f - std::exp(-2.2f * 0.5f / static_cast<float>(ms)); }

enum eDynamicsForm { kFormNone, kFormU8, kFormS16, kFormS24Packed, kFormS24InS32, kFormS32, kFormFloat };

// Block align must equal channels times the container size; 32-bit data must also be tagged PCM or
// IEEE float, while other widths take any nonzero tag.
eDynamicsForm FormOf(const WAVEFORMATEX& f) {
  if (f.wFormatTag == 0 || f.nChannels == 0) return kFormNone;
  const uint32_t align = f.nBlockAlign, ch = f.nChannels;
  switch (f.wBitsPerSample) {
    case 8: return align == ch ? kFormU8 : kFormNone;
    case 16: return align == 2 * ch ? kFormS16 : kFormNone;
    case 24:
      // 24-bit values in 32-bit containers, or packed in three bytes.
      if (align == 4 * ch) return kFormS24InS32;
      return align == 3 * ch ? kFormS24Packed : kFormNone;
    case 32:
      if (align != 4 * ch) return kFormNone;
      if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return kFormFloat;
      return f.wFormatTag == WAVE_FORMAT_PCM ? kFormS32 : kFormNone;
    default: return kFormNone;
  }
}

// NaN fails v == v and becomes 0; other in-range values truncate toward zero.
int32_t Saturate(double v, double lo, double hi) {
  if (v >= hi) return static_cast<int32_t>(hi);
  if (v <= lo) return static_cast<int32_t>(lo);
  return v == v ? static_cast<int32_t>(v) : 0;
}

int32_t ReadS24(const uint8_t* p) {
  // Sign-extends by building the three little-endian bytes in the top of a word and shifting
  // right: FF FF FF becomes 0xFFFFFF00, then -1.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
}

// Reads sample c of a frame as a float of its own scale.
float ReadSample(eDynamicsForm form, const uint8_t* frame, uint32_t c) {
  switch (form) {
    case kFormU8: return static_cast<float>(frame[c]) - 128.0f;
    case kFormS16: {
      int16_t s;
      std::memcpy(&s, frame + 2 * c, 2);
      return s;
    }
    case kFormS24Packed: return static_cast<float>(ReadS24(frame + 3 * c));
    // The whole 32-bit word is read; FullScale treats the 24-in-32 form as having a 24-bit range.
    case kFormS24InS32:
    case kFormS32: {
      int32_t s;
      std::memcpy(&s, frame + 4 * c, 4);
      return static_cast<float>(s);
    }
    case kFormFloat: {
      float x;
      std::memcpy(&x, frame + 4 * c, 4);
      return SanitizeSample(x);
    }
    default: return 0.0f;
  }
}

// Gains above 1 are reachable from outside settings, so integer results saturate.
void WriteScaled(eDynamicsForm form, uint8_t* frame, uint32_t c, float x, float gain) {
  const double y = static_cast<double>(x) * gain;
  switch (form) {
    case kFormU8: frame[c] = static_cast<uint8_t>(Saturate(y, -128.0, 127.0) + 128); break;
    case kFormS16: {
      const int16_t s = static_cast<int16_t>(Saturate(y, -32768.0, 32767.0));
      std::memcpy(frame + 2 * c, &s, 2);
      break;
    }
    case kFormS24Packed: {
      const int32_t s = Saturate(y, -8388608.0, 8388607.0);
      frame[3 * c] = static_cast<uint8_t>(s), frame[3 * c + 1] = static_cast<uint8_t>(s >> 8);
      frame[3 * c + 2] = static_cast<uint8_t>(s >> 16);
      break;
    }
    case kFormS24InS32:
    case kFormS32: {
      const int32_t s = form == kFormS32 ? Saturate(y, -2147483648.0, 2147483647.0) : Saturate(y, -8388608.0, 8388607.0);
      std::memcpy(frame + 4 * c, &s, 4);
      break;
    }
    case kFormFloat: {
      const float f = static_cast<float>(y);
      std::memcpy(frame + 4 * c, &f, 4);
      break;
    }
    default: break;
  }
}

float FullScale(eDynamicsForm form) {
  switch (form) {
    case kFormU8: return 127.0f;
    case kFormS16: return 32767.0f;
    case kFormS24Packed:
    case kFormS24InS32: return 8388607.0f;
    case kFormS32: return 2147483648.0f;  // level x 2^-31
    default: return 1.0f;
  }
}

}  // namespace

void InitDynamicsDefaults(tDynamics* d) {
  // A zero format makes FormOf return kFormNone, so ProcessDynamics does nothing until
  // SetDynamicsFormat is called.
  std::memset(&d->wfx, 0, sizeof d->wfx);
  d->fFast = 1.0f - std::exp(-1.1f);
  d->fSlow = 1.0f - std::exp(-0.0055f);
  d->fCompressKnee = 0.5f;
  d->fCompressExp = 0.6f;
  d->fLimitKnee = 1.0f;
  d->fLimitExp = 1.0f;
  d->fExpandKnee = 0.5f;
  d->fExpandExp = 0.5f;
  d->fFloorKnee = 0.5f;
  d->fFloorGain = 1.0f;
  // Keeps the curve continuous at the limit knee: (0.5 / 1)^0.6 ≈ 0.660 is what compression gives
  // there; fFloorGain, (0.5 / 0.5)^0.5 = 1, does the same at the floor knee.
  d->fLimitFactor = std::pow(0.5f, 0.6f);
  d->fEnvelope = 0.0f;
  d->fGain = 1.0f;
  d->fPrevTarget = 1.0f;
  d->fSmoothing = d->fFast;
}

void SetDynamicsFormat(tDynamics* d, const WAVEFORMATEX* pFormat) { d->wfx = *pFormat; }

bool SetDynamicsParameters(tDynamics* d, const tDynamicsSettings* s) {
  // A time of 0 or less keeps the current coefficient, so SmoothingFor never divides by zero.
  const float fast = s->iAttackMs > 0 ? SmoothingFor(s->iAttackMs) : d->fFast;
  const float slow = s->iReleaseMs > 0 ? SmoothingFor(s->iReleaseMs) : d->fSlow;
  const float compressKnee = KneeLevel(s->fCompressKneeDB);
  const float limitKnee = KneeLevel(s->fLimitKneeDB);
  const float expandKnee = KneeLevel(s->fExpandKneeDB);
  const float floorKnee = KneeLevel(s->fFloorKneeDB);
  const float limitFactor = std::pow(compressKnee / limitKnee, s->fCompressExp);
  const float floorGain = std::pow(expandKnee / floorKnee, s->fExpandExp);
  // Settings come from outside: a NaN or a knee that underflows to 0 would make the curve 0/0 and
  // poison the gain for good, so such settings are refused whole.
  const float values[] = {fast, slow, compressKnee, limitKnee, expandKnee, floorKnee, limitFactor, floorGain,
                          s->fCompressExp, s->fLimitExp, s->fExpandExp};
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  if (compressKnee <= 0.0f || limitKnee <= 0.0f || expandKnee <= 0.0f || floorKnee <= 0.0f) return false;
  // Nothing is written until both checks pass, so a refused call leaves the state as it was; the
  // running smoothing changes only when an attack time was given.
  if (s->iAttackMs > 0) d->fSmoothing = fast;
  d->fFast = fast;
  d->fSlow = slow;
  d->fCompressKnee = compressKnee;
  d->fCompressExp = s->fCompressExp;
  d->fLimitKnee = limitKnee;
  d->fLimitExp = s->fLimitExp;
  d->fExpandKnee = expandKnee;
  d->fExpandExp = s->fExpandExp;
  d->fFloorKnee = floorKnee;
  d->fLimitFactor = limitFactor;
  d->fFloorGain = floorGain;
  return true;
}

float UpdateDynamicsGain(tDynamics* d, float level) {
  const float x = std::fabs(level);
  const float rise = x - d->fEnvelope;
  // Decays by the release coefficient each update and rises by the attack coefficient times any
  // excess of the level: from 0, a level of 1 with defaults gives about 0.667.
  d->fEnvelope = (1.0f - d->fSlow) * d->fEnvelope + d->fFast * (rise > 0.0f ? rise : 0.0f);
  const float e = d->fEnvelope;
  float t;
  // Each division by e happens only once e reaches a knee, and knees are positive, so an envelope
  // of 0 takes the floor gain. With defaults, e = 0.667 falls in the compression band: (0.5 /
  // 0.667)^0.6 ≈ 0.841.
  if (e >= d->fLimitKnee) {
    t = std::pow(d->fLimitKnee / e, d->fLimitExp) * d->fLimitFactor;
  } else if (e >= d->fCompressKnee) {
    t = std::pow(d->fCompressKnee / e, d->fCompressExp);
  } else if (e >= d->fExpandKnee) {
    t = 1.0f;
  } else if (e >= d->fFloorKnee) {
    t = std::pow(d->fExpandKnee / e, d->fExpandExp);
  } else {
    t = d->fFloorGain;
  }
  // A curve that overflows for an extreme level keeps the previous target.
  if (!std::isfinite(t)) t = d->fPrevTarget;
  if (t != d->fPrevTarget) {
    // A rising target takes the attack coefficient, a falling one the release coefficient; the
    // choice stays while the target repeats.
    d->fSmoothing = t > d->fPrevTarget ? d->fFast : d->fSlow;
    d->fPrevTarget = t;
  }
  // From gain 1 toward 0.841 at 0.0055, this step gives about 0.99913.
  d->fGain = d->fGain + (t - d->fGain) * d->fSmoothing;
  return d->fGain;
}

void ProcessDynamics(tDynamics* d, const void* pIn, void* pOut, uint32_t cbBytes) {
  const eDynamicsForm form = FormOf(d->wfx);
  if (form == kFormNone || pIn == nullptr || pOut == nullptr) return;
  const uint32_t align = d->wfx.nBlockAlign, channels = d->wfx.nChannels;
  // A trailing partial frame is left untouched; FormOf guarantees that align is nonzero.
  const uint32_t frames = cbBytes / align;
  // Below 2000 Hz the window would be empty; it is at least one frame.
  const uint32_t window = d->wfx.nSamplesPerSec / 2000 > 0 ? d->wfx.nSamplesPerSec / 2000 : 1;
  const float scale = 1.0f / FullScale(form);
  const auto* in = static_cast<const uint8_t*>(pIn);
  auto* out = static_cast<uint8_t*>(pOut);
  // A mono stream's peak is its one channel, not a sample of the next frame.
  const uint32_t second = channels > 1 ? 1 : 0;
  // The mean restarts with each call, so a window left unfinished at the end of a buffer never
  // reaches the gain.
  float mean = 0.0f;
  for (uint32_t i = 0, k = 0; i < frames; ++i, in += align, out += align) {
    const float a = std::fabs(ReadSample(form, in, 0));
    const float b = std::fabs(ReadSample(form, in, second));
    const float peak = a > b ? a : b;
    // Incremental mean of this window's peaks: after 2 and 4 it is 3.
    mean = mean + (peak - mean) / static_cast<float>(k + 1);
    if (++k == window) {
      UpdateDynamicsGain(d, mean * scale);
      mean = 0.0f;
      k = 0;
    }
    // The frame that completes a window already gets the new gain; each sample is read before it
    // is written, so pIn may equal pOut.
    const float gain = d->fGain;
    for (uint32_t c = 0; c < channels; ++c) WriteScaled(form, out, c, ReadSample(form, in, c), gain);
  }
}

}  // namespace sysfx
