// Fuzzes what the level readers are given by the audio drivers: any Windows version, default
// endpoints with any channel count and levels, and mixer devices with any lines, channel counts,
// controls, ranges and values, changed while the readers run. Every reading must stay on its
// scale, and the readers must leave no mixer handle open but the one they keep.
#include <cstdlib>

#include "platform/audio/mixer.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "testing/fuzz_input.h"
#include "tray/level_reader.h"

namespace {

constexpr const WCHAR* kRender = u"{0.0.0.00000000}.{fuzz-render}";
constexpr const WCHAR* kCapture = u"{0.0.1.00000000}.{fuzz-capture}";

void Check(bool bHolds) {
  if (!bHolds) std::abort();
}

float Scalar(CFuzzInput& in) { return static_cast<float>(in.Byte()) / 255.0f; }

tSimMixerLine Line(CFuzzInput& in) {
  static const DWORD kComponentTypes[] = {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
                                          MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT};
  static const DWORD kControlTypes[] = {MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLTYPE_MUTE,
                                        MIXERCONTROL_CONTROLTYPE_PEAKMETER, MIXERCONTROL_CONTROLTYPE_ONOFF,
                                        MIXERCONTROL_CONTROLTYPE_BASS, MIXERCONTROL_CONTROLTYPE_TREBLE};
  tSimMixerLine line;
  line.dwComponentType = kComponentTypes[in.Byte() % 4];
  line.nChannels = in.Byte() % 70;  // past the most a reader believes
  line.name = u"Line";
  for (int c = in.Byte() % 4; c > 0; --c) {
    tSimMixerControl control{kControlTypes[in.Byte() % 6], static_cast<LONG>(in.Dword()),
                             static_cast<LONG>(in.Dword()), {}};
    for (int v = in.Byte() % 4; v > 0; --v) control.values.push_back(in.Dword());
    line.controls.push_back(control);
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  // Windows 7, XP, 2000, 98, Me, NT 4.
  static const DWORD kVersions[][3] = {{6, 1, 2}, {5, 1, 2}, {5, 0, 2}, {4, 10, 1}, {4, 90, 1}, {4, 0, 2}};
  const auto& version = kVersions[in.Byte() % 6];
  SimSetWindowsVersion(version[0], version[1], 0, version[2]);

  SimRemoveAllEndpoints();
  const uint8_t endpoints = in.Byte();
  if (endpoints & 1) {
    SimAddEndpoint(kRender, eRender, u"Speakers");
    std::vector<float> channels(in.Byte() % 9);
    for (float& level : channels) level = Scalar(in);
    SimSetEndpointChannelVolumes(kRender, channels);
  }
  if (endpoints & 2) {
    SimAddEndpoint(kCapture, eCapture, u"Microphone");
    SimSetEndpointVolume(kCapture, Scalar(in));
  }

  auto AddMixerDevices = [&in] {
    SimRemoveAllMixerDevices();
    for (int d = in.Byte() % 3; d > 0; --d) {
      std::vector<tSimMixerDestination> destinations(in.Byte() % 3);
      for (tSimMixerDestination& destination : destinations) {
        destination.line = Line(in);
        for (int s = in.Byte() % 3; s > 0; --s) destination.sources.push_back(Line(in));
      }
      SimAddMixerDevice(u"Fuzz", std::move(destinations));
    }
  };
  AddMixerDevices();

  CLevelReader reader;
  for (int i = 0; i < 3; ++i) {
    // The devices may change under the kept mixer (a headset plugged in or out).
    if (i == 2 && (in.Byte() & 1) != 0) AddMixerDevices();
    const int nSpeaker = reader.GetSpeakerVolumeLevel();
    Check(nSpeaker >= 0 && nSpeaker <= 32);
    int nFirst = -1, nSecond = -1;
    reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
    Check(nFirst >= 0 && nFirst <= 25 && nSecond >= 0 && nSecond <= 25);
    const int nMicrophone = reader.GetMicrophoneVolumeLevel(nullptr);
    Check(nMicrophone >= 0 && nMicrophone <= 32);
    Check(SimOpenMixerCount() <= 1);
  }
  // After a round of readings the kept readers read what new ones would.
  const int nKept = reader.GetSpeakerVolumeLevel();
  FreeLevelReaders();
  Check(reader.GetSpeakerVolumeLevel() == nKept);
  FreeLevelReaders();
  Check(SimOpenMixerCount() == 0);
  SimRemoveAllMixerDevices();
  SimRemoveAllEndpoints();
  return 0;
}
