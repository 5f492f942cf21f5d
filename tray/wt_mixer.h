// Readings through the multimedia mixer functions (Windows before Vista): the mixer of the
// speakers destination line, kept for the program's life, and a one-reading line reader.
#pragma once

#include <afxwin.h>
#include "platform/audio/mixer.h"

// The first mixer device with a speakers destination line, with the values of that line's
// controls and of the wave-output source line's peak meter.
class CWTMixer {
 public:
  CWTMixer();
  virtual ~CWTMixer();

  // Opens the first device that has a speakers line and finds its controls; 0 then, else the
  // last error.
  MMRESULT Open();
  void Close();
  // Reads the speakers volume (all channels as one) into the object; its level on 0..nScale,
  // 0 when it cannot be read.
  int ReadVolumeLevel(int nScale);

 private:
  enum { kOnOff, kMute, kBass, kTreble, kVolume, kPeakMeter, kControlCount };
  struct tControl {
    DWORD dwControlID = 0;
    DWORD dwValue = 0;
    DWORD dwMinimum = 0;
    DWORD dwMaximum = 0;
    bool bFound = false;
    bool bRead = false;
  };
  void FindControls();
  void FindControl(tControl& control, DWORD dwLineID, DWORD dwControlType);
  void ReadControl(tControl& control);

  HMIXER hMixer = nullptr;
  HWND hWndNotify = nullptr;  // mixer notifications go nowhere
  UINT nDevices = 0;
  DWORD dwSpeakersLineID = 0;
  tControl controls[kControlCount];
};

// Finds one line of mixer device 0 and its volume control, for one reading; the reading closes
// the handle itself.
class volumcontrol {
 public:
  static constexpr DWORD kNoSource = 0xFFFFFFFF;
  // No audio line has more channels than that; a driver's bigger count is not believed.
  static constexpr DWORD kMaxChannels = 64;

  volumcontrol() = default;
  virtual ~volumcontrol() = default;

  // The line of the component type, or with a source type the first source line of that line's
  // destination that has the source type; notifications would go to the owner's window.
  void Open(CWnd* pOwner, DWORD componentType, DWORD sourceType);
  // The volume control's value of every channel of the line; the number of channels, 0 when it
  // cannot be read. Read on the stack: a reading every 100 ms takes no memory.
  DWORD ReadChannels(DWORD (&values)[kMaxChannels]);
  // The value's level on 0..nScale within the control's range.
  int Level(DWORD dwValue, int nScale) const;
  void Close();

 private:
  WCHAR szName[MIXER_LONG_NAME_CHARS] = {};
  DWORD nChannels = 0;
  DWORD dwControlID = 0;
  bool bControl = false;
  CWnd* pOwner = nullptr;
  DWORD dwMinimum = 0;
  DWORD dwMaximum = 0;
  HMIXER hMixer = nullptr;
};
