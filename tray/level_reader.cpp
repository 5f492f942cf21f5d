/*
 * Reads the tray's levels through two readers that every reading shares: a Core Audio control and
 * a mixer, both held in globals of this file. Each public reading first calls PrepareReading,
 * which asks for the platform class again and makes any reader still missing. Class 5 reads
 * through the Core Audio control; every other class reads through the mixer and volume controls.
 * FreeLevelReaders deletes both readers.
 */
#include "tray/level_reader.h"

#include <new>

#include "platform/base/version.h"
#include "tray/level_scale.h"
#include "tray/vista_audio_control.h"
#include "tray/wt_mixer.h"

namespace {

// GetOSPlatformClass's value for NT 6 and later, the only class that takes the Core Audio path.
constexpr int kCoreAudioClass = 5;
constexpr int kVolumeScale = 32;
constexpr int kChannelScale = 25;

// Set anew by every PrepareReading, so it is read only after that call.
int g_nPlatformClass = 0;
CVistaAudioControl* g_pVistaAudioControl = nullptr;
CWTMixer* g_pWTMixer = nullptr;

// A failed allocation leaves its pointer null, and the next reading tries to make it again.
void PrepareReading() {
  g_nPlatformClass = GetOSPlatformClass();
  if (g_pWTMixer == nullptr) g_pWTMixer = new (std::nothrow) CWTMixer();
  if (g_pVistaAudioControl == nullptr) g_pVistaAudioControl = new (std::nothrow) CVistaAudioControl();
}

int ScaleScalar(float fLevel, int nScale) { return ScaleToLevel(fLevel, 0.0, 1.0, nScale); }

// A Core Audio volume on 0..32; 0 when it cannot be read.
int ReadCoreAudioVolume(int (CVistaAudioControl::*read)(float*)) {
  float fLevel;
  // The read returns 0 on success; any other result, or a missing control, gives level 0.
  if (g_pVistaAudioControl == nullptr || (g_pVistaAudioControl->*read)(&fLevel) != 0) return 0;
  return ScaleScalar(fLevel, kVolumeScale);
}

}  // namespace

int GetOSPlatformClass() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return 0;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMajorVersion == 4) {
    // A minor version of 10 gives class 1; a minor version of 90 gives class 2.
    return version.dwMinorVersion < 90 ? 1 : 2;
  }
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (version.dwMajorVersion == 5) return version.dwMinorVersion == 0 ? 3 : 4;
    if (version.dwMajorVersion > 5) return 5;
  }
  return 0;
}

int CLevelReader::GetSpeakerVolumeLevel() {
  PrepareReading();
  if (g_nPlatformClass == kCoreAudioClass) return ReadCoreAudioVolume(&CVistaAudioControl::GetMasterVolume);
  // Gives 1, not 0, when the mixer could not be made.
  if (g_pWTMixer == nullptr) return 1;
  return g_pWTMixer->ReadVolumeLevel(kVolumeScale);
}

int CLevelReader::GetSpeakerChannelLevels(CWnd* pOwner, int* pFirst, int* pSecond) {
  PrepareReading();
  *pFirst = 0;
  *pSecond = 0;
  if (g_nPlatformClass == kCoreAudioClass) {
    if (g_pVistaAudioControl == nullptr) return -1;
    BOOL bMute;
    // The mute state is read, but it does not change either level.
    g_pVistaAudioControl->GetMute(&bMute);
    float fFirst, fSecond;
    if (g_pVistaAudioControl->GetChannelVolumes(&fFirst, &fSecond) == 0) {
      *pFirst = ScaleScalar(fFirst, kChannelScale);
      *pSecond = ScaleScalar(fSecond, kChannelScale);
    }
    return -1;
  }
  if (g_pWTMixer == nullptr) return -1;
  g_pWTMixer->Close();
  g_pWTMixer->Open();
  volumcontrol speakers;
  speakers.Open(pOwner, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, volumcontrol::kNoSource);
  DWORD values[volumcontrol::kMaxChannels];
  // A line of other than two channels has no pair to compare.
  if (speakers.ReadChannels(values) == 2) {
    *pFirst = speakers.Level(values[0], kChannelScale);
    *pSecond = speakers.Level(values[1], kChannelScale);
  }
  speakers.Close();
  return -1;
}

int CLevelReader::GetMicrophoneVolumeLevel(CWnd* pOwner) {
  PrepareReading();
  if (g_nPlatformClass == kCoreAudioClass) return ReadCoreAudioVolume(&CVistaAudioControl::GetCaptureVolume);
  if (g_pWTMixer == nullptr) return 1;
  volumcontrol microphone;
  microphone.Open(pOwner, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  DWORD values[volumcontrol::kMaxChannels];
  // Only the first channel is scaled; a line that reads no channels gives 0.
  const int nLevel = microphone.ReadChannels(values) > 0 ? microphone.Level(values[0], kVolumeScale) : 0;
  microphone.Close();
  return nLevel;
}

void FreeLevelReaders() {
  // Deleting null does nothing, so a second call, or a call before any reading, is harmless.
  delete g_pWTMixer;
  g_pWTMixer = nullptr;
  delete g_pVistaAudioControl;
  g_pVistaAudioControl = nullptr;
}
