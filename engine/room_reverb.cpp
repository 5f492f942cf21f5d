#include "engine/room_reverb.h"

#include <cstring>

#include "engine/sample_guard.h"
#include "engine/shared_field.h"

namespace ENGINE_NS {

namespace {

constexpr int kCombDelayMs[3] = {45, 53, 61};
#if !defined(ENGINE_BUILD_SORVIK)
constexpr float kInt16ToFloat = 1.0f / 32767.0f;
constexpr float kInt24ToFloat = 1.0f / 8388607.0f;
#endif

enum eReverbForm { kReverbUnsupported, kReverbInt16, kReverbInt32, kReverbFloat };

// Only the 18 bytes of the stage format are known here, so an extensible format is read by its bits.
eReverbForm FormOf(const WAVEFORMATEX& f) {
  if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (f.wBitsPerSample == 16) return kReverbInt16;
    if (f.wBitsPerSample == 32) return kReverbInt32;
  } else if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) {
    return kReverbFloat;
  }
  return kReverbUnsupported;
}

float ClampMagnitude(float x, float limit) {
  if (x > limit) return limit;
  if (x < -limit) return -limit;
  return x == x ? x : 0.0f;
}

int32_t ClampLength(int64_t length) {
  return static_cast<int32_t>(length < 1 ? 1 : (length > kReverbLineSamples ? kReverbLineSamples : length));
}

void ResetLine(tReverbLine* line, float coef, int32_t length) {
  line->fCoef = coef;
  line->iLength = length;
  line->iIndex = 0;
  line->fState = 0.0f;
  std::memset(line->afBuffer, 0, sizeof(float) * static_cast<size_t>(length));
}

bool SumIsFinite(const float* pSum, int count) {
  float zero = 0.0f;
  for (int k = 0; k < count; ++k) zero += pSum[k] - pSum[k];  // NaN from any non-finite value
  return zero == zero;
}

void EmptyLines(tReverbState* s, float* pSum, int count) {
  for (tReverbLine* lines : {s->aComb, s->aAllPass}) {
    for (int i = 0; i < 6; ++i) ResetLine(&lines[i], lines[i].fCoef, ClampLength(lines[i].iLength));
  }
  std::memset(pSum, 0, sizeof(float) * static_cast<size_t>(count));
}

}  // namespace

bool ReverbRateSupported(float fSampleRate) { return fSampleRate >= kReverbMinRate && fSampleRate <= kReverbMaxRate; }

void ReverbConfigure(tReverbState* s) {
  // The flag is taken before the parameters are read, so a change that lands meanwhile is not lost.
  if (!TakeFlag(s->bChanged) || ReadShared(s->bEnable) == 0) return;
  const float rate = ReadShared(s->fSampleRate);
  if (!ReverbRateSupported(rate)) return;
  const int64_t irate = static_cast<int64_t>(rate);
  s->aiDelayMs[0] = kCombDelayMs[0];
  s->aiDelayMs[1] = kCombDelayMs[1];
  s->aiDelayMs[2] = kCombDelayMs[2];

  // Encodings reach past 1.0, and beyond the limits the sections diverge; they are held inside.
  const float gain = ClampMagnitude(ReadShared(s->fGain), kReverbMaxAllPassGain);
  for (int k = 1; k <= 4; ++k) {
    ResetLine(&s->aAllPass[k - 1], gain, ClampLength(s->iAllPassBase * irate / (256000 * k)));
  }
  const float feedback =
      ClampMagnitude((1.0f - ReadShared(s->fRoomSize)) * ReadShared(s->fDamp), kReverbMaxCombFeedback);
  for (int i = 0; i < 3; ++i) {
    ResetLine(&s->aComb[i], feedback, ClampLength(irate * s->aiDelayMs[i] / 1000));
  }
}

void ReverbCombFilter(tReverbState*, tReverbLine* line, float* pMono, int count) {
  const float c = line->fCoef;
  float s = line->fState;
  int p = line->iIndex;
  const int length = line->iLength;
  float* sum = pMono + count;
  for (int k = 0; k < count; ++k) {
    float t = s * c;
    float v = pMono[k] + t;
    float y = line->afBuffer[p];
    line->afBuffer[p] = v;
    s = t + y;
    sum[k] += v;
    if (++p == length) p = 0;
  }
  line->fState = s;
  line->iIndex = p;
}

void ReverbAllPass(tReverbState*, tReverbLine* line, float* pSamples, int count) {
  const float g = line->fCoef;
  int p = line->iIndex;
  const int length = line->iLength;
  for (int k = 0; k < count; ++k) {
    float y = line->afBuffer[p];
    float v = pSamples[k] + g * y;
    pSamples[k] = g * v - y;
    line->afBuffer[p] = v;
    if (++p == length) p = 0;
  }
  line->iIndex = p;
}

int ReverbProcess(tReverbState* s, float* pBuffer, int frames, int channels) {
  const float rate = ReadShared(s->fSampleRate);
  // Lines no configuration has built yet have no length: the sections would run past their buffers.
  if (!ReverbRateSupported(rate) || channels < 2 || pBuffer == nullptr || s->aComb[0].iLength < 1) return 0;
  const int n = 2 * (static_cast<int>(rate) / 1000);
  const float wet = ReadShared(s->fWet);
  const float dry = ReadShared(s->fDry);
  // A block that is not a whole number of sub-blocks ends with a shorter one.
  for (int start = 0; start < frames; start += n) {
    const int count = frames - start < n ? frames - start : n;
    float* frame = pBuffer + static_cast<size_t>(start) * channels;
    for (int k = 0; k < count; ++k) {
      float left = GuardSample(frame[k * channels]);
      float right = GuardSample(frame[k * channels + 1]);
      s->afStereo[2 * k] = left;
      s->afStereo[2 * k + 1] = right;
      s->afMono[k] = (left + right) * 0.5f;
      s->afMono[count + k] = 0.0f;
    }
    ReverbCombFilter(s, &s->aComb[0], s->afMono, count);
    if (rate <= 96000.0f) ReverbCombFilter(s, &s->aComb[1], s->afMono, count);
    if (rate <= 48000.0f) ReverbCombFilter(s, &s->aComb[2], s->afMono, count);
    float* sum = s->afMono + count;
    ReverbAllPass(s, &s->aAllPass[0], sum, count);
    ReverbAllPass(s, &s->aAllPass[1], sum, count);
    ReverbAllPass(s, &s->aAllPass[2], sum, count);
    if (rate <= 48000.0f) ReverbAllPass(s, &s->aAllPass[3], sum, count);
    // Guarded input cannot make the lines non-finite, but lines that became so would ring NaN
    // for good: they start empty and this sub-block is dry.
    if (!SumIsFinite(sum, count)) EmptyLines(s, sum, count);
    for (int k = 0; k < count; ++k) {
      float w = sum[k] * wet;
      for (int c = 0; c < 2; ++c) {
        float x = s->afStereo[2 * k + c] * dry + w;
        if (x > 1.0f) {
          x = 1.0f;
        } else if (!(x >= -1.0f)) {
          x = -1.0f;
        }
        frame[k * channels + c] = x;
      }
    }
  }
  return 1;
}

#if defined(ENGINE_BUILD_SORVIK)

// The system-effects build runs on float streams only and needs no work buffer: the block is
// processed in the output buffer. The owner changes parameters by raising bChanged, so the lines
// are rebuilt here, on the stream's own thread.
void CRoomReverb::ProcessBlock(const void* pIn, void* pOut) {
  if (pParams == nullptr) return;
  const uint32_t channels = GetChannels();
  const uint32_t frames = GetFramesPerBlock();
  std::memcpy(pOut, pIn, static_cast<size_t>(frames) * GetBlockAlign());
  if (FormOf(wfxFormat) != kReverbFloat) return;
  ReverbConfigure(pParams);
  ReverbRun(pParams, static_cast<float*>(pOut), static_cast<int>(frames), channels);
}

int ReverbRun(tReverbState* pState, float* pBuffer, int frames, uint32_t stride) {
  // ReverbProcess guards what it reads and leaves streams of fewer than two channels alone.
  ReverbProcess(pState, pBuffer, frames, static_cast<int>(stride));
  return 0;
}

#else

void CRoomReverb::ProcessBlock(const void* pIn, void* pOut) {
  if (pParams == nullptr || pWork == nullptr) return;
  ReverbConfigure(pParams);
  const eReverbForm form = FormOf(wfxFormat);
  const uint32_t channels = GetChannels();
  const uint32_t samples = GetFramesPerBlock() * channels;
  std::memcpy(pOut, pIn, static_cast<size_t>(GetFramesPerBlock()) * GetBlockAlign());
  if (form == kReverbUnsupported) return;
  auto* out16 = static_cast<int16_t*>(pOut);
  auto* out32 = static_cast<int32_t*>(pOut);
  for (uint32_t i = 0; i < samples; ++i) {
    switch (form) {
      case kReverbInt16: pWork[i] = out16[i] * kInt16ToFloat; break;
      case kReverbInt32: pWork[i] = static_cast<float>(out32[i] >> 8) * kInt24ToFloat; break;
      default: std::memcpy(&pWork[i], out32 + i, 4); break;
    }
  }
  if (ReverbProcess(pParams, pWork, static_cast<int>(GetFramesPerBlock()), static_cast<int>(channels)) == 0) return;
  // Only the two channels the reverb wrote go back: a further channel keeps its exact input
  // rather than its value after a float round trip.
  for (uint32_t i = 0; i < samples; i += channels) {
    for (uint32_t c = 0; c < 2; ++c) {
      const float x = pWork[i + c];
      switch (form) {
        case kReverbInt16: out16[i + c] = static_cast<int16_t>(x * 32767.0f); break;
        case kReverbInt32: out32[i + c] = static_cast<int32_t>(x * 8388607.0f) * 256; break;
        default: std::memcpy(out32 + i + c, &x, 4); break;
      }
    }
  }
}

#endif

}  // namespace ENGINE_NS
