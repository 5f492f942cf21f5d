// virtual-speaker: 5 (L, R, C, Ls, Rs) or 6 (L, R, C, LFE, Ls, Rs) float channels to stereo
// through the virtual speaker in blocks of 512 frames, the table and preset from
// PKEY_SysFx_VirtualSpeaker at the file's rate. The LFE joins both fronts, as the render
// local-effects object folds it; that object's own gains and clipping are not the block's. With the
// key's enable clear the object folds the channels down plainly, and so does this.
#include <cstdio>
#include <cstring>
#include <memory>

#include "apo/sysfx/dsp/fold_down.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"
#include "tools/render/blocks/sysfx_blocks.h"

namespace {

constexpr uint32_t kSixChannels = 6;

// Frame n of the stream as L, R, C, LFE, Ls, Rs (a 5-channel frame has no LFE).
void SixChannelFrame(const tSysFxStream& s, uint32_t n, float frame[kSixChannels]) {
  const float* x = reinterpret_cast<const float*>(s.bytes.data()) + static_cast<size_t>(n) * s.format.nChannels;
  if (s.format.nChannels == kSixChannels) {
    std::memcpy(frame, x, sizeof(float) * kSixChannels);
    return;
  }
  const float five[kSixChannels] = {x[0], x[1], x[2], 0.0f, x[3], x[4]};
  std::memcpy(frame, five, sizeof five);
}

void SetStereo(tSysFxStream* s, std::vector<float>&& stereo) {
  s->bytes.assign(reinterpret_cast<const uint8_t*>(stereo.data()),
                  reinterpret_cast<const uint8_t*>(stereo.data() + stereo.size()));
  s->format.nChannels = 2;
  s->format.nBlockAlign = 8;
  s->format.nAvgBytesPerSec = s->format.nSamplesPerSec * 8;
}

}  // namespace

bool RunVirtualSpeakerBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  if (s->format.nChannels != 5 && s->format.nChannels != kSixChannels) {
    *pError = StreamRefusal(*s, "the virtual speaker takes 5 or 6 channels");
    return false;
  }
  sysfx::tVirtualSpeakerSetting setting = sysfx::DefaultVirtualSpeaker();
  setting.bEnable = 1;
  DWORD value;
  if (settings.Value("PKEY_SysFx_VirtualSpeaker", &value)) setting = sysfx::DecodeVirtualSpeaker(value);
  const uint32_t frames = s->Frames();
  std::vector<float> stereo(static_cast<size_t>(frames) * 2);
  float frame[kSixChannels];
  if (setting.bEnable == 0) {
    for (uint32_t n = 0; n < frames; ++n) {
      SixChannelFrame(*s, n, frame);
      sysfx::FoldDownToStereo(nullptr, frame, &stereo[2 * static_cast<size_t>(n)], kSixChannels, 2, 1);
    }
    SetStereo(s, std::move(stereo));
    return true;
  }

  const int rate = static_cast<int>(s->format.nSamplesPerSec);
  const sysfx::tVirtualSpeakerConfig config = {setting.iTable, rate, setting.iPreset};
  auto speaker = std::make_unique<sysfx::tVirtualSpeaker>();
  if (!sysfx::InitVirtualSpeaker(speaker.get(), &config)) {
    *pError = "the built-in presets did not load";
    return false;
  }
  // The engine keeps its default preset when the setting names none at this rate, as it does in
  // the objects; the user hears of it.
  if (sysfx::ConfigureVirtualSpeaker(&speaker->engine, config.iPresetId, rate, config.iMode == 1) == 0) {
    std::fprintf(stderr, "sysfx_render: virtual-speaker: no preset %d in table %d at %d Hz; the default "
                 "(preset 1 of table 0 at 48000 Hz) runs\n", config.iPresetId, config.iMode, rate);
  }
  // Whole blocks; the last one is padded with silence and cut back to the file's length.
  constexpr uint32_t kBlock = sysfx::kVsBlockFrames;
  const uint32_t blocks = (frames + kBlock - 1) / kBlock;
  std::vector<float> input(static_cast<size_t>(kBlock) * sysfx::kVsInputs);
  std::vector<float> output(static_cast<size_t>(blocks) * kBlock * 2);
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t i = 0; i < kBlock; ++i) {
      const uint32_t n = b * kBlock + i;
      float* x = &input[static_cast<size_t>(i) * sysfx::kVsInputs];
      if (n >= frames) {
        std::memset(x, 0, sizeof(float) * sysfx::kVsInputs);
        continue;
      }
      SixChannelFrame(*s, n, frame);  // to the engine's L, C, R, Ls, Rs
      const float in[sysfx::kVsInputs] = {frame[0] + frame[3], frame[2], frame[1] + frame[3], frame[4], frame[5]};
      std::memcpy(x, in, sizeof in);
    }
    sysfx::ProcessVirtualSpeaker(speaker.get(), input.data(), &output[static_cast<size_t>(b) * kBlock * 2]);
  }
  output.resize(stereo.size());
  SetStereo(s, std::move(output));
  return true;
}
