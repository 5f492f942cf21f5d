#include "tools/render/wav_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/dump_file.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }
bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool Fail(std::string* pError, const std::string& text) {
  *pError = text;
  return false;
}

// What a failed call's errno says, in the words the harnesses use for exhausted memory.
std::string ErrorText(int error) { return error == ENOMEM ? "out of memory" : std::strerror(error); }

// The sub-format of an extensible header as text, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
std::string GuidText(const uint8_t* p) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", U32(p), U16(p + 4), U16(p + 6),
                p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return text;
}

// The format tag an extensible sub-format stands for: {tag-0000-0010-8000-00AA00389B71}; 0 for
// any other GUID.
uint16_t TagOfSubFormat(const uint8_t* p) {
  static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return std::memcmp(p + 2, kTail, sizeof kTail) == 0 ? U16(p) : 0;
}

// A chunk's id as it can be printed: other bytes as \xNN.
std::string ChunkIdText(const uint8_t* p) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
    text += p[i] >= 0x20 && p[i] < 0x7F ? std::string(1, static_cast<char>(p[i])) : std::string(hex);
  }
  return text;
}

// A size of 0xFFFFFFFF in a RIFF file's data chunk: a writer that streams cannot go back to state
// the size, so it means "to the end".
constexpr uint64_t kToTheEnd = UINT64_MAX;
// RIFF or RF64, the size, WAVE: what tells a WAV file.
constexpr size_t kWaveIdBytes = 12;

// RIFF states its sizes in 32 bits; RF64 (EBU Tech 3306) states them in 64 in its first chunk,
// ds64, and 0xFFFFFFFF in their places.
bool IsRf64(const uint8_t* data) { return IsId(data, "RF64"); }
bool IsWaveId(const uint8_t* data) { return (IsId(data, "RIFF") || IsRf64(data)) && IsId(data + 8, "WAVE"); }
constexpr uint32_t kDs64Bytes = 28;  // the sizes of the file, the data and the frames, and a table's length
// Whether the bytes begin, after the WAVE id, with a whole ds64 chunk that holds those sizes.
bool BeginsWithDs64(const uint8_t* data, size_t size) {
  return size >= kWaveIdBytes + 8 + kDs64Bytes && IsId(data + kWaveIdBytes, "ds64") &&
         U32(data + kWaveIdBytes + 4) >= kDs64Bytes;
}

struct tChunk {
  const uint8_t* pId;
  size_t pos;          // of its header
  uint32_t cb;         // the size its header states
  uint64_t cbClaimed;  // cb; for a data chunk of 0xFFFFFFFF bytes, RF64's size, or kToTheEnd in RIFF
};

// The chunks of a WAVE file's bytes, in order, each whose header is in the first size bytes; the
// walk goes on where it stopped when more bytes come in, wherever they have moved.
class CChunkWalk {
 public:
  bool Next(const uint8_t* data, size_t size, tChunk* c) {
    if (pos + 8 > size) return false;
    c->pId = data + pos;
    c->pos = pos;
    c->cb = U32(data + pos + 4);
    c->cbClaimed = c->cb;
    if (IsId(c->pId, "data") && c->cb == 0xFFFFFFFFu) {
      // Past a whole ds64 chunk, its sizes are in.
      const bool ds64 = pos >= kWaveIdBytes + 8 + kDs64Bytes && BeginsWithDs64(data, size);
      c->cbClaimed = !IsRf64(data) ? kToTheEnd : ds64 ? U64(data + kWaveIdBytes + 8 + 8) : 0;
    }
    pos += 8 + static_cast<uint64_t>(c->cb) + (c->cb & 1);
    return true;
  }
  // Where the header of the chunk after the last one walked ends.
  uint64_t NextHeaderEnd() const { return pos + 8; }

 private:
  uint64_t pos = kWaveIdBytes;
};

// The format of a file's bytes into *d and where its frames are: cbFrames bytes (whole frames, one
// at least) from offset on. False with a one-line reason.
bool ParseLayout(const uint8_t* data, size_t size, const std::string& name, tWavView* d, size_t* pOffset,
                 size_t* pcbFrames, std::string* pError) {
  if (size < kWaveIdBytes || !IsWaveId(data)) return Fail(pError, name + " is not a RIFF WAVE file");
  if (IsRf64(data) && !BeginsWithDs64(data, size)) {
    return Fail(pError, name + ": an RF64 file that does not begin with a ds64 chunk of " + std::to_string(kDs64Bytes) +
                            " bytes or more");
  }
  const uint8_t* fmt = nullptr;
  uint32_t cbFmt = 0;
  size_t pcm = 0;
  uint64_t cbPcm = 0, cbClaimed = 0;
  CChunkWalk walk;
  for (tChunk chunk; walk.Next(data, size, &chunk);) {
    const size_t pos = chunk.pos;
    const uint32_t cb = chunk.cb;
    const uint64_t available = size - (pos + 8);
    if (IsId(chunk.pId, "fmt ")) {
      if (cb > available) {
        return Fail(pError, name + ": the format chunk claims " + std::to_string(cb) + " bytes; the file holds " +
                                std::to_string(available));
      }
      fmt = data + pos + 8;
      cbFmt = cb;
    } else if (IsId(chunk.pId, "data")) {
      // The format says how to read the samples, so it comes first.
      if (fmt == nullptr) {
        return Fail(pError, name + ": the data chunk at byte " + std::to_string(pos) + " comes before any format chunk");
      }
      pcm = pos + 8;
      cbClaimed = chunk.cbClaimed == kToTheEnd ? available : chunk.cbClaimed;
      cbPcm = cbClaimed > available ? available : cbClaimed;  // read what is there; the caller hears of the rest
      break;
    } else if (cb > available) {
      // Nothing after it can be found.
      return Fail(pError, name + ": the chunk '" + ChunkIdText(data + pos) + "' at byte " + std::to_string(pos) + " claims " +
                              std::to_string(cb) + " bytes; the file holds " + std::to_string(available));
    }
  }
  if (fmt == nullptr) return Fail(pError, name + ": no format chunk");
  if (cbFmt < 16) return Fail(pError, name + ": a format chunk of " + std::to_string(cbFmt) + " bytes; 16 at least");
  if (pcm == 0) return Fail(pError, name + ": no data chunk");
  uint16_t tag = U16(fmt);
  d->nChannels = U16(fmt + 2);
  d->nSampleRate = U32(fmt + 4);
  const uint16_t blockAlign = U16(fmt + 12);
  d->nBitsPerSample = U16(fmt + 14);
  if (tag == 0xFFFE) {
    if (cbFmt < 40) {
      return Fail(pError, name + ": an extensible format chunk of " + std::to_string(cbFmt) + " bytes; 40 at least");
    }
    tag = TagOfSubFormat(fmt + 24);
    if (tag != 1 && tag != 3) return Fail(pError, name + ": unsupported sub-format " + GuidText(fmt + 24));
    const uint16_t validBits = U16(fmt + 18);
    if (validBits == 0 || validBits > d->nBitsPerSample) {
      return Fail(pError, name + ": " + std::to_string(validBits) + " valid bits in " +
                              std::to_string(d->nBitsPerSample) + "-bit samples");
    }
  }
  d->nFormatTag = tag;
  const std::string bits = std::to_string(d->nBitsPerSample);
  if (tag == 3) {
    if (d->nBitsPerSample != 32) return Fail(pError, name + ": " + bits + "-bit float samples; only 32-bit are supported");
  } else if (tag == 1) {
    if (d->nBitsPerSample != 16 && d->nBitsPerSample != 24 && d->nBitsPerSample != 32) {
      return Fail(pError, name + ": " + bits + "-bit integer samples; only 16, 24 and 32 bits are supported");
    }
  } else {
    return Fail(pError, name + ": unsupported sample format " + std::to_string(tag));
  }
  if (d->nChannels < 1 || d->nChannels > 8) {
    return Fail(pError, name + ": " + std::to_string(d->nChannels) + " channels; 1 to 8 are supported");
  }
  if (d->nSampleRate == 0) return Fail(pError, name + ": sample rate 0");
  const uint32_t cbFrame = d->nBitsPerSample / 8u * d->nChannels;
  // The format states the bytes a second in 32 bits as well: a rate beyond that is no rate it can mean.
  const uint64_t cbPerSecond = uint64_t{d->nSampleRate} * cbFrame;
  if (cbPerSecond > 0xFFFFFFFFu) {
    return Fail(pError, name + ": a rate of " + std::to_string(d->nSampleRate) + " Hz, whose " +
                            std::to_string(cbPerSecond) + " bytes a second the format cannot state");
  }
  if (blockAlign != cbFrame) {
    return Fail(pError, name + ": a block alignment of " + std::to_string(blockAlign) + " bytes for " +
                            std::to_string(d->nChannels) + " channels of " + bits + " bits (" +
                            std::to_string(cbFrame) + " expected)");
  }
  if (cbPcm < cbFrame) {
    return Fail(pError, name + ": the data chunk holds " + std::to_string(cbPcm) + " bytes, not one frame of " +
                            std::to_string(cbFrame));
  }
  const uint64_t frames = cbPcm / cbFrame, claimed = cbClaimed / cbFrame;
  d->note.clear();
  if (claimed > frames) {
    d->note = name + ": the file ends early: read " + std::to_string(frames) + " of the " + std::to_string(claimed) +
              " frames its data chunk claims";
  } else if (cbClaimed % cbFrame != 0) {
    d->note = name + ": the data chunk holds " + std::to_string(cbClaimed) + " bytes, not a whole number of frames of " +
              std::to_string(cbFrame) + ": the last " + std::to_string(cbClaimed % cbFrame) + " are left out";
  }
  *pOffset = pcm;
  *pcbFrames = static_cast<size_t>(frames * cbFrame);
  return true;
}

// count samples of the file's form as float; one loop per form, so that each is a plain run the
// compiler can vectorise.
void DecodeSamples(const uint8_t* p, size_t count, uint16_t nFormatTag, uint16_t nBitsPerSample, float* pOut) {
  if (nFormatTag == 3) {
    std::memcpy(pOut, p, count * sizeof(float));
  } else if (nBitsPerSample == 16) {
    for (size_t i = 0; i < count; ++i) pOut[i] = static_cast<float>(static_cast<int16_t>(U16(p + 2 * i))) * (1.0f / 32768.0f);
  } else if (nBitsPerSample == 24) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* s = p + 3 * i;
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[0] << 8 | s[1] << 16 | s[2] << 24)) >> 8;
      pOut[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      pOut[i] = static_cast<float>(static_cast<int32_t>(U32(p + 4 * i))) * (1.0f / 2147483648.0f);
    }
  }
}

// The view's frames and format from the bytes its holder keeps.
bool View(const uint8_t* data, size_t size, std::shared_ptr<const void> holder, const std::string& name, tWavView* v,
          std::string* pError) {
  size_t offset = 0, cb = 0;
  if (!ParseLayout(data, size, name, v, &offset, &cb, pError)) return false;
  v->pFrames = data + offset;
  v->nFrames = cb / v->FrameBytes();
  v->holder = std::move(holder);
  return true;
}

// Anonymous memory that grows without copying what it holds, as a pipe's bytes come in.
class CGrowingMap {
 public:
  ~CGrowingMap() {
    if (map != nullptr) munmap(map, cbMap);
  }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(map); }
  size_t Size() const { return cbMap; }
  // At least cb bytes: the size doubles, up to cbMax. False when memory runs out.
  bool Grow(size_t cb, size_t cbMax) {
    const size_t grown = std::min(std::max(cb, 2 * cbMap), cbMax);
    void* moved = map == nullptr ? mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(map, cbMap, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    // Large pages where the system has them: a long input then faults once per 2 MiB, not per 4 KiB.
    madvise(moved, grown, MADV_HUGEPAGE);
    map = moved;
    cbMap = grown;
    return true;
  }
  // The memory, held by what is returned from now on.
  std::shared_ptr<const void> Hold() {
    const size_t cb = cbMap;
    // Handed over first: a holder that cannot be made unmaps the memory itself as it throws.
    void* held = std::exchange(map, nullptr);
    return std::shared_ptr<const void>(held, [cb](const void* p) { munmap(const_cast<void*>(p), cb); });
  }

 private:
  void* map = nullptr;
  size_t cbMap = 0;
};

}  // namespace

// Up to the most such an input may hold and one byte more, which shows an input that goes on.
bool ReadWavStream(int fd, const std::string& path, tWavView* pView, std::string* pError) {
  const size_t cbMax = kWavStreamLimitBytes + 1;
  CGrowingMap memory;
  // Read to the end of the data chunk where its size is stated; to the end of the input else.
  uint64_t end = kToTheEnd;
  CChunkWalk walk;
  size_t used = 0;
  while (used < std::min<uint64_t>(end, cbMax)) {
    if (used == memory.Size() && !memory.Grow(size_t{1} << 20, cbMax)) {
      return Fail(pError, "cannot read " + path + ": out of memory after " + std::to_string(used) + " bytes");
    }
    // No byte past the data chunk's end is taken, so until that end is known no further than the
    // next chunk's header: what follows is left for whoever reads the input next.
    const uint64_t upTo = end != kToTheEnd ? end : walk.NextHeaderEnd();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(upTo, memory.Size())) - used;
    const ssize_t n = read(fd, memory.Bytes() + used, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      return Fail(pError, "cannot read " + path + ": " + ErrorText(error));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used < kWaveIdBytes) continue;
    // What is no WAV file is refused as soon as that shows, not read to its end.
    if (!IsWaveId(memory.Bytes())) break;
    for (tChunk chunk; end == kToTheEnd && walk.Next(memory.Bytes(), used, &chunk);) {
      // A size past what 64 bits can add up to runs to the end, as the file's bytes are read.
      const bool sized = chunk.cbClaimed <= kToTheEnd - (chunk.pos + 8);
      if (IsId(chunk.pId, "data") && sized) end = chunk.pos + 8 + chunk.cbClaimed;
    }
  }
  if (used > kWavStreamLimitBytes) {
    return Fail(pError, path + ": more than " + std::to_string(kWavStreamLimitBytes >> 30) +
                            " GiB through a pipe or from a device, the most such an input may hold; give it as a file");
  }
  const uint8_t* bytes = memory.Bytes();
  return View(bytes, used, memory.Hold(), path, pView, pError);
}

bool MapWavFile(const std::string& path, tWavView* pView, std::string* pError) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(pError, "cannot open " + path + ": " + ErrorText(error));
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // A regular file is mapped, its pages mapped at once: the frames are read where the page
    // cache holds them, with no copy of a long file and no fault per page.
    const size_t size = static_cast<size_t>(info.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    const int error = errno;
    close(fd);
    if (map == MAP_FAILED) return Fail(pError, "cannot read " + path + ": " + ErrorText(error));
    std::shared_ptr<const void> holder(map, [size](const void* p) { munmap(const_cast<void*>(p), size); });
    return View(static_cast<const uint8_t*>(map), size, std::move(holder), path, pView, pError);
  }
  // A pipe, a device or an empty file: read as it comes.
  const bool read = ReadWavStream(fd, path, pView, pError);
  close(fd);
  return read;
}

bool ParseWavView(std::vector<uint8_t> data, const std::string& name, tWavView* pView, std::string* pError) {
  auto held = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  return View(held->data(), held->size(), held, name, pView, pError);
}

void DecodeWavFrames(const tWavView& view, size_t first, size_t n, float* pOut) {
  const size_t have = first < view.nFrames ? std::min(n, view.nFrames - first) : 0;
  if (have != 0) {
    DecodeSamples(view.pFrames + first * view.FrameBytes(), have * view.nChannels, view.nFormatTag, view.nBitsPerSample,
                  pOut);
  }
  std::fill(pOut + have * view.nChannels, pOut + n * view.nChannels, 0.0f);
}

namespace {

// The file made anew of the header and the samples. The close writes what stdio still holds, so a
// small file's failure shows only there.
bool WriteParts(const std::string& path, const void* pHeader, size_t cbHeader, const void* pData, size_t cbData,
                std::string* pError) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    const int error = errno;
    return Fail(pError, "cannot write " + path + ": " + ErrorText(error));
  }
  bool written = (cbHeader == 0 || std::fwrite(pHeader, 1, cbHeader, file) == cbHeader) &&
                 (cbData == 0 || std::fwrite(pData, 1, cbData, file) == cbData);
  int error = written ? 0 : errno;
  if (!CloseWrittenFile(file) && written) {
    written = false;
    error = errno;
  }
  if (!written) return Fail(pError, "cannot write " + path + ": " + ErrorText(error));
  return true;
}

bool WriteWav(const std::string& path, uint32_t rate, uint16_t channels, uint16_t tag, uint16_t bits, const void* samples,
              size_t cbSamples, std::string* pError) {
  const std::vector<uint8_t> header = MakeWavFileHeader(tag, channels, rate, bits, cbSamples);
  return WriteParts(path, header.data(), header.size(), samples, cbSamples, pError);
}

}  // namespace

std::vector<uint8_t> MakeWavFileHeader(uint16_t nFormatTag, uint16_t nChannels, uint32_t nSampleRate,
                                       uint16_t nBitsPerSample, uint64_t cbData) {
  uint8_t plain[kWavHeaderBytes];
  // The RIFF size counts the 36 bytes of the header after it.
  const bool fits = cbData <= 0xFFFFFFFFu - (kWavHeaderBytes - 8);
  MakeWavHeader(plain, nFormatTag, nChannels, nSampleRate, nBitsPerSample, fits ? static_cast<uint32_t>(cbData) : 0xFFFFFFFFu);
  if (fits) return std::vector<uint8_t>(plain, plain + sizeof plain);
  // RF64: the 32-bit sizes say 0xFFFFFFFF, the ds64 chunk after WAVE holds them in 64 bits.
  const size_t cbFormatChunk = 24;  // "fmt ", its size, 16 bytes of format, as in the plain header
  std::vector<uint8_t> header(kWaveIdBytes + 8 + kDs64Bytes + cbFormatChunk + 8);
  uint8_t* p = header.data();
  const auto put64 = [](uint8_t* at, uint64_t value) {
    PutLittleEndian(at, static_cast<uint32_t>(value), 4);
    PutLittleEndian(at + 4, static_cast<uint32_t>(value >> 32), 4);
  };
  const uint16_t cbFrame = static_cast<uint16_t>(nBitsPerSample / 8 * nChannels);
  std::memcpy(p, "RF64", 4);
  PutLittleEndian(p + 4, 0xFFFFFFFFu, 4);
  std::memcpy(p + 8, "WAVEds64", 8);
  PutLittleEndian(p + 16, kDs64Bytes, 4);
  put64(p + 20, header.size() - 8 + cbData);            // the file after this size
  put64(p + 28, cbData);                                // the data chunk
  put64(p + 36, cbFrame != 0 ? cbData / cbFrame : 0);  // frames
  PutLittleEndian(p + 44, 0, 4);                        // no table of other chunks' sizes
  std::memcpy(p + 48, plain + kWaveIdBytes, cbFormatChunk + 8);
  return header;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* pError) {
  return WriteParts(path, nullptr, 0, bytes.data(), bytes.size(), pError);
}

bool WriteWavFile16(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples,
                    std::string* pError) {
  return WriteWav(path, rate, channels, 1, 16, samples.data(), samples.size() * 2, pError);
}

bool WriteWavBytes(const std::string& path, uint16_t nFormatTag, uint16_t nChannels, uint32_t nSampleRate,
                   uint16_t nBitsPerSample, const std::vector<uint8_t>& bytes, std::string* pError) {
  return WriteWav(path, nSampleRate, nChannels, nFormatTag, nBitsPerSample, bytes.data(), bytes.size(), pError);
}
