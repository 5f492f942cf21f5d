// The multimedia file functions for RIFF files: open, read, descend into and ascend out of chunks.
#pragma once

#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include <mmsystem.h>

typedef DWORD FOURCC;
typedef void* HMMIO;
typedef char* HPSTR;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) | static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8 |
         static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16 | static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24;
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;
  DWORD dwDataOffset;
  DWORD dwFlags;
};
typedef MMCKINFO* LPMMCKINFO;

struct MMIOINFO;  // not used: passed as null

#define MMIOERR_CHUNKNOTFOUND 265
#define MMIOERR_CANNOTSEEK 266
#define MMIOERR_CANNOTREAD 267

#define MMIO_READ 0x00000000
#define MMIO_ALLOCBUF 0x00010000
#define MMIO_FINDCHUNK 0x0010
#define MMIO_FINDRIFF 0x0020
#define MMIO_FINDLIST 0x0040

HMMIO mmioOpenW(LPWSTR pszFileName, MMIOINFO* pmmioinfo, DWORD fdwOpen);  // reading only
MMRESULT mmioClose(HMMIO hmmio, UINT fuClose);
LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch);  // bytes read, -1 on error
LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin);  // SEEK_SET, SEEK_CUR, SEEK_END; the new position, -1 on error
MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, const MMCKINFO* pmmckiParent, UINT fuDescend);
MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT fuAscend);
