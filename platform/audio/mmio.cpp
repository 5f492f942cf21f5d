/*
 * Reads RIFF-structured files through stdio, with each HMMIO being the FILE pointer itself and no
 * other state. Only read-only opens succeed, and every call first counts a file operation for the
 * calling thread. mmioDescend reads chunk headers from the current position until one matches,
 * leaving the stream just after that header (after the form type for RIFF and LIST). mmioAscend
 * then seeks past the chunk's padded data, so a Descend followed by Ascend moves to the next
 * sibling chunk.
 */
#include "platform/audio/mmio.h"

#include <cstdio>
#include <cstring>

#include "platform/base/out_of_memory.h"
#include "platform/base/thread_counts.h"
#include "platform/base/wide_string.h"

namespace {

FILE* FileOf(HMMIO h) { return static_cast<FILE*>(h); }

// The id and size are copied raw in host byte order. The caller sets dwDataOffset, because only it
// knows where the header began.
bool ReadHeader(FILE* f, MMCKINFO* pck) {
  uint8_t header[8];
  if (std::fread(header, 1, 8, f) != 8) return false;
  std::memcpy(&pck->ckid, header, 4);
  std::memcpy(&pck->cksize, header + 4, 4);
  pck->fccType = 0;
  pck->dwFlags = 0;
  return true;
}

}  // namespace

HMMIO mmioOpenW(LPWSTR pszFileName, MMIOINFO* /*pmmioinfo*/, DWORD fdwOpen) {
  CountThreadFileOperation();
  // The low two access bits of fdwOpen must equal MMIO_READ; any write or read-write open gives
  // null.
  if (pszFileName == nullptr || (fdwOpen & 0x3) != MMIO_READ) return nullptr;
  // Memory that runs out fails the open (null), as any other reason does.
  return ReturnOnOutOfMemory(HMMIO{nullptr}, [&]() -> HMMIO { return std::fopen(Utf8FromWide(pszFileName).c_str(), "rb"); });
}

MMRESULT mmioClose(HMMIO hmmio, UINT /*fuClose*/) {
  CountThreadFileOperation();
  // A null handle is accepted and still reports success.
  if (hmmio != nullptr) std::fclose(FileOf(hmmio));
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
  CountThreadFileOperation();
  if (hmmio == nullptr || pch == nullptr || cch < 0) return -1;
  size_t n = std::fread(pch, 1, static_cast<size_t>(cch), FileOf(hmmio));
  // A short read at end of file returns the count read, so asking for 10 with 4 bytes left gives
  // 4. Only a stream error gives -1.
  if (n < static_cast<size_t>(cch) && std::ferror(FileOf(hmmio))) return -1;
  return static_cast<LONG>(n);
}

LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
  CountThreadFileOperation();
  if (hmmio == nullptr || (iOrigin != SEEK_SET && iOrigin != SEEK_CUR && iOrigin != SEEK_END)) return -1;
  if (std::fseek(FileOf(hmmio), lOffset, iOrigin) != 0) return -1;
  const long at = std::ftell(FileOf(hmmio));
  // A position past the LONG range gives -1 even though the seek itself has already moved the
  // stream.
  return at < 0 || at > 0x7FFFFFFF ? -1 : static_cast<LONG>(at);
}

MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, const MMCKINFO* pmmckiParent, UINT fuDescend) {
  CountThreadFileOperation();
  if (hmmio == nullptr || pmmcki == nullptr) return MMIOERR_CHUNKNOTFOUND;
  FILE* f = FileOf(hmmio);
  // The search ends at the parent's end; a parent's data starts after its form type.
  long end = pmmckiParent != nullptr ? static_cast<long>(pmmckiParent->dwDataOffset + pmmckiParent->cksize) : -1;
  // MMIO_FINDRIFF takes precedence over MMIO_FINDLIST. With neither, the id is taken from the
  // caller's ckid.
  const FOURCC wantedId = (fuDescend & MMIO_FINDRIFF) ? FOURCC_RIFF : (fuDescend & MMIO_FINDLIST) ? FOURCC_LIST : pmmcki->ckid;
  const FOURCC wantedType = pmmcki->fccType;
  // Without any find flag the very next chunk is returned, whatever its id.
  const bool bSearch = (fuDescend & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
  for (;;) {
    long at = std::ftell(f);
    // A whole 8-byte header must fit before the parent's end.
    if (at < 0 || (end >= 0 && at + 8 > end)) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO ck;
    if (!ReadHeader(f, &ck)) return MMIOERR_CHUNKNOTFOUND;
    // The data offset points just past the 8-byte header, before any form type, so the size
    // arithmetic below counts the form type as data.
    ck.dwDataOffset = static_cast<DWORD>(at + 8);
    bool bForm = ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST;
    if (bForm) {
      uint8_t type[4];
      if (std::fread(type, 1, 4, f) != 4) return MMIOERR_CHUNKNOTFOUND;
      std::memcpy(&ck.fccType, type, 4);
    }
    // The form type is compared only for RIFF and LIST chunks, and only when the caller asked for
    // a nonzero type.
    bool match = !bSearch || (ck.ckid == wantedId && (!bForm || wantedType == 0 || ck.fccType == wantedType));
    if (match) {
      *pmmcki = ck;
      return MMSYSERR_NOERROR;
    }
    // Chunks are padded to an even size.
    long next = static_cast<long>(ck.dwDataOffset) + static_cast<long>(ck.cksize) + static_cast<long>(ck.cksize & 1);
    // A chunk with data at 20 and size 5 is skipped to 26.
    if (std::fseek(f, next, SEEK_SET) != 0) return MMIOERR_CANNOTSEEK;
  }
}

MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT /*fuAscend*/) {
  CountThreadFileOperation();
  if (hmmio == nullptr || pmmcki == nullptr) return MMIOERR_CANNOTSEEK;
  // The stream is left just past the chunk's data and pad byte. Data at 20 with size 5 puts it at
  // 26, ready for the next header.
  long next = static_cast<long>(pmmcki->dwDataOffset) + static_cast<long>(pmmcki->cksize) + static_cast<long>(pmmcki->cksize & 1);
  return std::fseek(FileOf(hmmio), next, SEEK_SET) == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}
