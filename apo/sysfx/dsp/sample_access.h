// Sample access shared by the blocks that filter one channel of an interleaved buffer in place:
// 8-bit unsigned, 16- and 24-bit signed, 32-bit integer (used as 24 bits) and 32-bit float.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <mmreg.h>

namespace sysfx {

enum eSampleLayout : int32_t {
  kSampleNone,     // left untouched
  kSampleU8,       // byte - 128
  kSampleS16,
  kSampleS24,      // three bytes, little-endian
  kSampleS32In24,  // 32-bit PCM used as its top 24 bits
  kSampleFloat,    // IEEE float, fed as is, clipped to -1..1 on the way back
};

// Float samples beyond this magnitude are held at it on the way in: far above any real level, and
// low enough that no filter state can overflow to infinity from one sample.
constexpr float kMaxFloatInput = 65536.0f;

// The layout a stream's samples have, by bits per sample and (for 32 bits) the format tag. A block
// align of 0 or one that is not channels x bytes per sample gives kSampleNone.
inline eSampleLayout SampleLayoutOf(const WAVEFORMATEX& f) {
  const uint32_t bytes = f.wBitsPerSample / 8u;
  if (f.nChannels == 0 || f.wBitsPerSample % 8 != 0 || f.nBlockAlign != bytes * f.nChannels) return kSampleNone;
  switch (f.wBitsPerSample) {
    case 8: return kSampleU8;
    case 16: return kSampleS16;
    case 24: return kSampleS24;
    case 32:
      if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) return kSampleS32In24;
      if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return kSampleFloat;
      return kSampleNone;
    default: return kSampleNone;
  }
}

// A float sample as the filters may take it: NaN and infinities become 0, huge values are held.
inline float SanitizeSample(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return x > kMaxFloatInput ? kMaxFloatInput : (x < -kMaxFloatInput ? -kMaxFloatInput : x);
}

// A filter result back to an integer range, truncated toward zero; NaN gives 0.
inline int32_t SaturateToInt(float y, float lo, float hi) {
  if (y >= hi) return static_cast<int32_t>(hi);
  if (y <= lo) return static_cast<int32_t>(lo);
  return y == y ? static_cast<int32_t>(y) : 0;
}

inline float ClipUnit(float y) {
  if (y > 1.0f) return 1.0f;
  if (y < -1.0f) return -1.0f;
  return y == y ? y : 0.0f;
}

// Runs filter(float) -> float over one channel of an interleaved buffer in place. pSample is the
// channel's first sample, cbBuffer the byte count of the whole buffer (all channels); the channel's
// samples lie one block align apart. Only whole frames are touched.
template <class Filter>
void FilterChannelInPlace(const WAVEFORMATEX& f, void* pSample, uint32_t cbBuffer, Filter&& filter) {
  const eSampleLayout layout = SampleLayoutOf(f);
  if (layout == kSampleNone || pSample == nullptr) return;
  const uint32_t stride = f.nBlockAlign;
  const uint32_t frames = cbBuffer / stride;
  uint8_t* p = static_cast<uint8_t*>(pSample);
  switch (layout) {
    case kSampleU8:
      for (uint32_t i = 0; i < frames; ++i, p += stride) {
        *p = static_cast<uint8_t>(SaturateToInt(filter(static_cast<float>(*p) - 128.0f), -128.0f, 127.0f) + 128);
      }
      break;
    case kSampleS16:
      for (uint32_t i = 0; i < frames; ++i, p += stride) {
        int16_t s;
        std::memcpy(&s, p, 2);
        s = static_cast<int16_t>(SaturateToInt(filter(static_cast<float>(s)), -32768.0f, 32767.0f));
        std::memcpy(p, &s, 2);
      }
      break;
    case kSampleS24:
      for (uint32_t i = 0; i < frames; ++i, p += stride) {
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
        const int32_t y = SaturateToInt(filter(static_cast<float>(s)), -8388608.0f, 8388607.0f);
        p[0] = static_cast<uint8_t>(y);
        p[1] = static_cast<uint8_t>(y >> 8);
        p[2] = static_cast<uint8_t>(y >> 16);
      }
      break;
    case kSampleS32In24:
      for (uint32_t i = 0; i < frames; ++i, p += stride) {
        int32_t s;
        std::memcpy(&s, p, 4);
        s = static_cast<int32_t>(
            static_cast<uint32_t>(SaturateToInt(filter(static_cast<float>(s >> 8)), -8388608.0f, 8388607.0f)) << 8);
        std::memcpy(p, &s, 4);
      }
      break;
    case kSampleFloat:
      for (uint32_t i = 0; i < frames; ++i, p += stride) {
        float x;
        std::memcpy(&x, p, 4);
        x = ClipUnit(filter(SanitizeSample(x)));
        std::memcpy(p, &x, 4);
      }
      break;
    case kSampleNone: break;
  }
}

// Recursive filter values are stored through this: adding and taking away 1e-18 flushes values
// too small to matter (denormals among them) to exactly zero.
// (Without fast-math the compiler must keep the pair: it is not an identity in IEEE arithmetic.)
inline float FlushTiny(float v) { return (v + 1e-18f) - 1e-18f; }
// The same for double states: values below about 1e-46 become zero, larger ones keep every digit
// that matters.
inline double FlushTiny(double v) { return (v + 1e-30) - 1e-30; }

}  // namespace sysfx
