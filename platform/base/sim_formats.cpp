/*
 * Derives the block alignment as channels times bits over 8 and the byte rate from it: stereo
 * 16-bit at 48000 gives 4 and 192000.
 */
#include "platform/base/sim.h"

WAVEFORMATEX SimWaveFormat(WORD wFormatTag, WORD nChannels, WORD wBitsPerSample, DWORD nSamplesPerSec) {
  WAVEFORMATEX f{};
  f.wFormatTag = wFormatTag;
  f.nChannels = nChannels;
  f.nSamplesPerSec = nSamplesPerSec;
  f.wBitsPerSample = wBitsPerSample;
  f.nBlockAlign = static_cast<WORD>(nChannels * wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * nSamplesPerSec;
  return f;
}
