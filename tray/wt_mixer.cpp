/*
 * Reads mixer line controls through the waveform mixer API. CWTMixer, on construction, opens the
 * first device that has a speakers destination line, looks up that line's controls and the peak
 * meter of the wave-output source line, and reads each once; ReadVolumeLevel rereads the volume
 * and scales it. volumcontrol::Open locates one line of device 0, or a source line under that
 * line's destination, and records its volume control. ReadChannels then reads every channel of
 * that control and Level scales a value. Both classes hold one HMIXER that Close releases and sets
 * to null.
 */
#include "tray/wt_mixer.h"

#include <algorithm>

#include "tray/level_scale.h"

namespace {

// Every call below pairs this cast with MIXER_OBJECTF_HMIXER, which tells the API the object is an
// open mixer handle.
HMIXEROBJ MixerObject(HMIXER hMixer) { return reinterpret_cast<HMIXEROBJ>(hMixer); }

MMRESULT FindLineByType(HMIXER hMixer, DWORD dwComponentType, MIXERLINEW* pLine) {
  *pLine = {};
  // The struct is zeroed first, so only cbStruct and the component type reach the query.
  pLine->cbStruct = sizeof *pLine;
  pLine->dwComponentType = dwComponentType;
  return mixerGetLineInfoW(MixerObject(hMixer), pLine, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
}

MMRESULT FindControlByType(HMIXER hMixer, DWORD dwLineID, DWORD dwControlType, MIXERCONTROLW* pControl) {
  *pControl = {};
  pControl->cbStruct = sizeof *pControl;
  MIXERLINECONTROLSW lineControls{};
  lineControls.cbStruct = sizeof lineControls;
  lineControls.dwLineID = dwLineID;
  lineControls.dwControlType = dwControlType;
  // One control of one type is asked for, and pControl has room for exactly that one
  // MIXERCONTROLW.
  lineControls.cControls = 1;
  lineControls.cbmxctrl = sizeof *pControl;
  lineControls.pamxctrl = pControl;
  return mixerGetLineControlsW(MixerObject(hMixer), &lineControls,
                               MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
}

// One 32-bit value per channel asked for.
MMRESULT ReadValues(HMIXER hMixer, DWORD dwControlID, DWORD cChannels, MIXERCONTROLDETAILS_UNSIGNED* pValues) {
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = dwControlID;
  details.cChannels = cChannels;
  // Zero marks a plain control without multiple items, so pValues must hold cChannels entries.
  details.cMultipleItems = 0;
  details.cbDetails = sizeof *pValues;
  details.paDetails = pValues;
  return mixerGetControlDetailsW(MixerObject(hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
}

}  // namespace

CWTMixer::CWTMixer() {
  // With no device or a failed Open every control keeps bFound false, and ReadVolumeLevel then
  // returns 0.
  if (mixerGetNumDevs() == 0 || Open() != MMSYSERR_NOERROR) return;
  for (tControl& control : controls) ReadControl(control);
}

CWTMixer::~CWTMixer() { Close(); }

// Counts the devices and finds the line and its controls at every opening: a device plugged in,
// removed or replaced since the last one changes the indices, the line and the control ids.
MMRESULT CWTMixer::Open() {
  nDevices = mixerGetNumDevs();
  // With zero devices the loop never runs and this error is returned.
  MMRESULT result = MMSYSERR_BADDEVICEID;
  for (UINT i = 0; i < nDevices; ++i) {
    HMIXER hCandidate = nullptr;
    result = mixerOpen(&hCandidate, i, reinterpret_cast<DWORD_PTR>(hWndNotify), 0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) continue;
    MIXERLINEW speakers;
    result = FindLineByType(hCandidate, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, &speakers);
    if (result == MMSYSERR_NOERROR) {
      hMixer = hCandidate;
      dwSpeakersLineID = speakers.dwLineID;
      FindControls();
      return MMSYSERR_NOERROR;
    }
    // A device without a speakers line is closed and the search goes on, so result holds the last
    // device's error.
    mixerClose(hCandidate);
  }
  return result;
}

void CWTMixer::FindControls() {
  FindControl(controls[kOnOff], dwSpeakersLineID, MIXERCONTROL_CONTROLTYPE_ONOFF);
  FindControl(controls[kMute], dwSpeakersLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
  FindControl(controls[kBass], dwSpeakersLineID, MIXERCONTROL_CONTROLTYPE_BASS);
  FindControl(controls[kTreble], dwSpeakersLineID, MIXERCONTROL_CONTROLTYPE_TREBLE);
  FindControl(controls[kVolume], dwSpeakersLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
  MIXERLINEW waveOut;
  // Cleared here because FindControl is skipped when no wave-output line exists, which would
  // otherwise keep a previous opening's flag.
  controls[kPeakMeter].bFound = false;
  if (FindLineByType(hMixer, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &waveOut) == MMSYSERR_NOERROR) {
    FindControl(controls[kPeakMeter], waveOut.dwLineID, MIXERCONTROL_CONTROLTYPE_PEAKMETER);
  }
}

void CWTMixer::Close() {
  if (hMixer != nullptr) mixerClose(hMixer);
  hMixer = nullptr;
}

void CWTMixer::FindControl(tControl& control, DWORD dwLineID, DWORD dwControlType) {
  MIXERCONTROLW found;
  // bFound is rewritten on every call, so a control missing after reopening no longer looks found,
  // while its old id and range stay but are guarded by the flag.
  control.bFound = FindControlByType(hMixer, dwLineID, dwControlType, &found) == MMSYSERR_NOERROR;
  if (!control.bFound) return;
  control.dwControlID = found.dwControlID;
  control.dwMinimum = found.Bounds.dwMinimum;
  control.dwMaximum = found.Bounds.dwMaximum;
}

void CWTMixer::ReadControl(tControl& control) {
  MIXERCONTROLDETAILS_UNSIGNED value{};
  // Asking for one channel reads the control as a single value; nothing is read without a found
  // control and an open handle.
  control.bRead = control.bFound && hMixer != nullptr &&
                  ReadValues(hMixer, control.dwControlID, 1, &value) == MMSYSERR_NOERROR;
  // On a failed read dwValue keeps the last good value and only bRead tells the difference.
  if (control.bRead) control.dwValue = value.dwValue;
}

int CWTMixer::ReadVolumeLevel(int nScale) {
  tControl& volume = controls[kVolume];
  ReadControl(volume);
  // An unreadable volume gives 0, the same as a silent one.
  return volume.bRead ? ScaleToLevel(volume.dwValue, volume.dwMinimum, volume.dwMaximum, nScale) : 0;
}

void volumcontrol::Open(CWnd* pOwnerWnd, DWORD componentType, DWORD sourceType) {
  pOwner = pOwnerWnd;
  HWND hOwner = pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr;
  MIXERCAPSW caps;
  // On failure the handle is set to null, so ReadChannels returns 0.
  if (mixerGetNumDevs() == 0 ||
      mixerOpen(&hMixer, 0, reinterpret_cast<DWORD_PTR>(hOwner), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
    hMixer = nullptr;
    return;
  }
  if (mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(hMixer), &caps, sizeof caps) != MMSYSERR_NOERROR) {
    Close();
    return;
  }
  MIXERLINEW line;
  // Each early return leaves bControl false, so ReadChannels returns 0.
  if (FindLineByType(hMixer, componentType, &line) != MMSYSERR_NOERROR) return;
  if (sourceType != kNoSource) {
    // The sources of the line's destination, counted by the destination line.
    MIXERLINEW destination{};
    destination.cbStruct = sizeof destination;
    destination.dwDestination = line.dwDestination;
    if (mixerGetLineInfoW(MixerObject(hMixer), &destination, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) !=
        MMSYSERR_NOERROR) {
      return;
    }
    const DWORD dwDestination = destination.dwDestination;
    const DWORD cConnections = destination.cConnections;
    bool bFound = false;
    // Source indices run from 0 to cConnections - 1, and the loop stops at the first source of the
    // asked type, skipping those whose lookup fails.
    for (DWORD s = 0; s < cConnections && !bFound; ++s) {
      MIXERLINEW source{};
      source.cbStruct = sizeof source;
      source.dwDestination = dwDestination;
      source.dwSource = s;
      if (mixerGetLineInfoW(MixerObject(hMixer), &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) ==
              MMSYSERR_NOERROR &&
          source.dwComponentType == sourceType) {
        line = source;
        bFound = true;
      }
    }
    if (!bFound) return;
  }
  // Taken from the chosen line, which may be the source line rather than the one of componentType.
  nChannels = line.cChannels;
  MIXERCONTROLW control;
  if (FindControlByType(hMixer, line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &control) != MMSYSERR_NOERROR) return;
  std::copy_n(control.szName, MIXER_LONG_NAME_CHARS, szName);
  // The copy takes the whole buffer, and the last element is forced to 0 so the name always ends
  // within it.
  szName[MIXER_LONG_NAME_CHARS - 1] = 0;
  dwControlID = control.dwControlID;
  dwMinimum = control.Bounds.dwMinimum;
  dwMaximum = control.Bounds.dwMaximum;
  // Set only after every step of the lookup succeeded.
  bControl = true;
}

DWORD volumcontrol::ReadChannels(DWORD (&values)[kMaxChannels]) {
  // For a stereo line nChannels is 2, so two values are read into values[0] and values[1] and 2 is
  // returned; entries past nChannels are never written.
  if (!bControl || hMixer == nullptr || nChannels == 0 || nChannels > kMaxChannels) return 0;
  MIXERCONTROLDETAILS_UNSIGNED details[kMaxChannels];
  if (ReadValues(hMixer, dwControlID, nChannels, details) != MMSYSERR_NOERROR) return 0;
  for (DWORD c = 0; c < nChannels; ++c) values[c] = details[c].dwValue;
  return nChannels;
}

// Uses the range found by Open; before a successful Open both bounds are 0.
int volumcontrol::Level(DWORD dwValue, int nScale) const { return ScaleToLevel(dwValue, dwMinimum, dwMaximum, nScale); }

void volumcontrol::Close() {
  if (hMixer != nullptr) mixerClose(hMixer);
  // Nulling the handle makes a second Close do nothing and later readings return 0.
  hMixer = nullptr;
}
