// Wave formats with the platform's packed layouts.
#pragma once

#include "platform/base/guid.h"

// Values of wFormatTag. WAVE_FORMAT_EXTENSIBLE marks a WAVEFORMATEXTENSIBLE record whose SubFormat
// names the real format.
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// Packed to 18 bytes (2+2+4+4+2+2+2) with no padding. cbSize counts the bytes that follow the
// record: 22 for the extensible form (40 - 18).
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  // Which member holds depends on the format; the three share the same two bytes.
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  // An OR of SPEAKER_ bits, one per channel. For example, stereo is 0x1|0x2 = 0x3, and 5.1 is
  // FL|FR|FC|LFE|BL|BR = 0x3F.
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

typedef WAVEFORMATEX* PWAVEFORMATEX;
typedef const WAVEFORMATEX* PCWAVEFORMATEX;

#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400

// {00000001-0000-0010-8000-00AA00389B71} and {00000003-...}: the format tag in Data1.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Data1 equals the matching format tag: 3 is WAVE_FORMAT_IEEE_FLOAT, as 1 is WAVE_FORMAT_PCM.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The IEC 61937 carriers of compressed audio over a PCM-shaped link (16-bit stereo words):
// {00000092-...} AC-3, {00000008-...} the coherent-acoustics (DTS) core.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEC61937_DTS = {0x00000008, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// True only for the two IEC 61937 carriers above. Every other subtype, PCM and float included,
// gives false.
inline bool IsIec61937Subtype(const GUID& subtype) {
  return subtype == KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL || subtype == KSDATAFORMAT_SUBTYPE_IEC61937_DTS;
}
