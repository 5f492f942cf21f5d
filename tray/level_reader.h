// The three levels the tray reports: the default render endpoint's volume (0..32) and its two
// channel levels (0..25 each), and the default capture endpoint's volume (0..32). Windows Vista
// and later (platform class 5) are read through Core Audio, older Windows through the mixer.
#pragma once

#include <afxwin.h>

// 1 and 2: the Windows 9x family below and from 4.90; 3: NT 5.0; 4: NT 5.1 and later 5.x;
// 5: NT 6 and later; 0: anything else, or no answer.
int GetOSPlatformClass();

// No data of its own: the readers it uses are the program's, made at the first reading that
// needs them and kept until the program ends.
class CLevelReader {
 public:
  int GetSpeakerVolumeLevel();
  // First and second channel: right and left through Core Audio, left and right through the
  // mixer, so first minus second is right minus left on class 5 and left minus right before.
  // Both 0 when the endpoint or line has other than two channels or cannot be read. Always -1.
  int GetSpeakerChannelLevels(CWnd* pOwner, int* pFirst, int* pSecond);
  int GetMicrophoneVolumeLevel(CWnd* pOwner);
};

// What the program's end does: frees the readers (the next reading makes them anew).
void FreeLevelReaders();
