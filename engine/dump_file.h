// What the debug dumps and the harnesses write to files, in one place: the 44-byte header of a
// plain WAV file, little-endian words, a close that tells whether everything reached the file; and
// the dumps' switches under HKLM "Software\Microsoft\Windows\CurrentVersion\Audio".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <windows.h>

constexpr size_t kWavHeaderBytes = 44;

// The low nBytes of value, least significant first.
void PutLittleEndian(uint8_t* p, uint32_t value, int nBytes);

// The header of cbData bytes of samples, 16-byte format chunk (tag 1 PCM or 3 float).
void MakeWavHeader(uint8_t (&abHeader)[kWavHeaderBytes], uint16_t wFormatTag, uint16_t nChannels, uint32_t nSamplesPerSec,
                   uint16_t wBitsPerSample, uint32_t cbData);
// The same header written to a file; false when the write fails.
bool WriteWavHeader(FILE* file, uint16_t wFormatTag, uint16_t nChannels, uint32_t nSamplesPerSec, uint16_t wBitsPerSample,
                    uint32_t cbData);
// 16-bit words as little-endian bytes, whatever the machine's order; false when a write fails.
bool WriteLittleEndianWords(FILE* file, const uint16_t* pWords, size_t n);
// Closes a file that was written to. False when a write failed or the close (which writes what is
// still buffered) did: a small file reaches the disk only here.
bool CloseWrittenFile(FILE* file);

constexpr int kDumpModeMax = 6;
constexpr size_t kDumpPathChars = 260;

// "KexaDumpDataMode": a 4-byte REG_DWORD of 0 to 6 as it is; anything else, or no value, is 0.
int ReadDumpMode();
// A path value of at most 520 bytes into szPath, always terminated. REG_SZ, or with bExpandable also
// REG_EXPAND_SZ, used expanded when that fits. False, szPath untouched, when the key or the value
// cannot be read or is of another type.
bool ReadDumpPath(const WCHAR* pszValue, WCHAR (&szPath)[kDumpPathChars], bool bExpandable);
