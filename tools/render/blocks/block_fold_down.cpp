// capture-filter: the capture path's fixed stereo filter on float channels 0 and 1 (PKEY_SysFx_RecValue
// = 0 switches it off). fold-down: a 4-, 6- or 8-channel float stream folded to stereo.
#include "apo/sysfx/dsp/fold_down.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunCaptureFilterBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  // Starts at 1, so the filter runs unless PKEY_SysFx_RecValue is given as 0.
  DWORD enable = 1;
  settings.Value("PKEY_SysFx_RecValue", &enable);
  if (enable == 0) return true;
  if (s->format.nChannels < 2) {
    *pError = StreamRefusal(*s, "the capture filter takes 2 or more channels");
    return false;
  }
  // Filter state for each side, zeroed once and carried from buffer to buffer, so the filter runs
  // on across buffer boundaries.
  float left[2] = {}, right[2] = {};
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) {
    float* x = reinterpret_cast<float*>(p);
    // Runs in place; the channel count lets it step over wider frames while it filters channels 0
    // and 1.
    sysfx::ApplyCaptureStereoFilter(x, x, static_cast<int>(frames), s->format.nChannels, left, right);
  });
  return true;
}

// No key controls this block, so the settings are ignored.
bool RunFoldDownBlock(const CSysFxSettings&, tSysFxStream* s, std::string* pError) {
  const uint32_t channels = s->format.nChannels;
  if (channels != 4 && channels != 6 && channels != 8) {
    *pError = StreamRefusal(*s, "the fold-down takes 4, 6 or 8 channels");
    return false;
  }
  const uint32_t frames = s->Frames();
  // Eight bytes per output frame, two 32-bit floats; 480 frames, for example, need 3840 bytes.
  std::vector<uint8_t> out(static_cast<size_t>(frames) * 8);
  // All frames are folded in one call, from the wide input to a separate stereo buffer.
  sysfx::FoldDownToStereo(nullptr, reinterpret_cast<const float*>(s->bytes.data()), reinterpret_cast<float*>(out.data()),
                          channels, 2, frames);
  // The stereo bytes take the stream's place, and the format follows them: 48000 Hz gives
  // nAvgBytesPerSec 384000.
  s->bytes.swap(out);
  s->format.nChannels = 2;
  s->format.nBlockAlign = 8;
  s->format.nAvgBytesPerSec = s->format.nSamplesPerSec * 8;
  return true;
}
