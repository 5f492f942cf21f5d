#include "tools/render/wav_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/dump_file.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool Fail(std::string* pError, const std::string& text) {
  *pError = text;
  return false;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>* pBytes, std::string* pError) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(pError, "cannot open " + path);
  pBytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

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

}  // namespace

bool ParseWavData(const std::vector<uint8_t>& data, const std::string& name, tWavData* d, std::string* pError) {
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
    return Fail(pError, name + " is not a RIFF WAVE file");
  }
  const uint8_t* fmt = nullptr;
  uint32_t cbFmt = 0;
  const uint8_t* pcm = nullptr;
  uint64_t cbPcm = 0;
  for (size_t pos = 12; pos + 8 <= data.size();) {
    uint32_t size = U32(&data[pos + 4]);
    const uint8_t* body = &data[pos + 8];
    uint64_t available = data.size() - (pos + 8);
    if (std::memcmp(&data[pos], "fmt ", 4) == 0) {
      if (size > available) {
        return Fail(pError, name + ": the format chunk claims " + std::to_string(size) + " bytes; the file holds " +
                                std::to_string(available));
      }
      fmt = body;
      cbFmt = size;
    } else if (std::memcmp(&data[pos], "data", 4) == 0) {
      // The format says how to read the samples, so it comes first.
      if (fmt == nullptr) {
        return Fail(pError, name + ": the data chunk at byte " + std::to_string(pos) + " comes before any format chunk");
      }
      pcm = body;
      cbPcm = size > available ? available : size;  // a streamed file may carry a bogus size
      break;
    }
    pos += 8 + static_cast<uint64_t>(size) + (size & 1);
  }
  if (fmt == nullptr) return Fail(pError, name + ": no format chunk");
  if (cbFmt < 16) return Fail(pError, name + ": a format chunk of " + std::to_string(cbFmt) + " bytes; 16 at least");
  if (pcm == nullptr) return Fail(pError, name + ": no data chunk");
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
  if (blockAlign != cbFrame) {
    return Fail(pError, name + ": a block alignment of " + std::to_string(blockAlign) + " bytes for " +
                            std::to_string(d->nChannels) + " channels of " + bits + " bits (" +
                            std::to_string(cbFrame) + " expected)");
  }
  if (cbPcm < cbFrame) {
    return Fail(pError, name + ": the data chunk holds " + std::to_string(cbPcm) + " bytes, not one frame of " +
                            std::to_string(cbFrame));
  }
  d->bytes.assign(pcm, pcm + cbPcm / blockAlign * blockAlign);
  return true;
}

bool ReadWavData(const std::string& path, tWavData* pData, std::string* pError) {
  std::vector<uint8_t> bytes;
  return ReadBytes(path, &bytes, pError) && ParseWavData(bytes, path, pData, pError);
}

bool ParseWavFile(const std::vector<uint8_t>& data, const std::string& name, tWavAudio* a, std::string* pError,
                  bool bAnyRate, uint16_t nMinChannels, uint16_t nMaxChannels) {
  tWavData d;
  if (!ParseWavData(data, name, &d, pError)) return false;
  a->nChannels = d.nChannels;
  a->nSampleRate = d.nSampleRate;
  a->nBitsPerSample = d.nBitsPerSample;
  a->bFloat = d.nFormatTag == 3;
  if (a->nChannels < nMinChannels || a->nChannels > nMaxChannels) {
    return Fail(pError, name + ": " + std::to_string(a->nChannels) + " channels; " + std::to_string(nMinChannels) +
                            " to " + std::to_string(nMaxChannels) + " are supported");
  }
  if (a->nSampleRate != 48000 && !bAnyRate) {
    return Fail(pError, name + ": " + std::to_string(a->nSampleRate) + " Hz; only 48000 Hz is supported");
  }
  const uint32_t bytes = a->nBitsPerSample / 8u;
  const size_t count = d.bytes.size() / bytes;
  a->samples.resize(count);
  a->pcm16.clear();
  if (a->nBitsPerSample == 16 && !a->bFloat) a->pcm16.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = d.bytes.data() + i * bytes;
    float v;
    if (a->bFloat) {
      std::memcpy(&v, p, 4);
    } else if (bytes == 2) {
      int16_t s = static_cast<int16_t>(U16(p));
      a->pcm16[i] = s;
      v = static_cast<float>(s) / 32768.0f;
    } else if (bytes == 3) {
      int32_t s = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
      v = static_cast<float>(s) / 8388608.0f;
    } else {
      v = static_cast<float>(static_cast<int32_t>(U32(p))) / 2147483648.0f;
    }
    a->samples[i] = v;
  }
  return true;
}

bool ReadWavFile(const std::string& path, tWavAudio* pAudio, std::string* pError, bool bAnyRate, uint16_t nMinChannels,
                 uint16_t nMaxChannels) {
  std::vector<uint8_t> bytes;
  return ReadBytes(path, &bytes, pError) &&
         ParseWavFile(bytes, path, pAudio, pError, bAnyRate, nMinChannels, nMaxChannels);
}

namespace {

// The file made anew of the header and the samples. The close writes what stdio still holds, so a
// small file's failure shows only there.
bool WriteParts(const std::string& path, const void* pHeader, size_t cbHeader, const void* pData, size_t cbData,
                std::string* pError) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return Fail(pError, "cannot write " + path + ": " + std::strerror(errno));
  bool written = (cbHeader == 0 || std::fwrite(pHeader, 1, cbHeader, file) == cbHeader) &&
                 (cbData == 0 || std::fwrite(pData, 1, cbData, file) == cbData);
  int error = written ? 0 : errno;
  if (!CloseWrittenFile(file) && written) {
    written = false;
    error = errno;
  }
  if (!written) return Fail(pError, "cannot write " + path + ": " + std::strerror(error));
  return true;
}

bool WriteWav(const std::string& path, uint32_t rate, uint16_t channels, uint16_t tag, uint16_t bits, const void* samples,
              size_t cbSamples, std::string* pError) {
  uint8_t header[kWavHeaderBytes];
  MakeWavHeader(header, tag, channels, rate, bits, static_cast<uint32_t>(cbSamples));
  return WriteParts(path, header, sizeof header, samples, cbSamples, pError);
}

}  // namespace

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* pError) {
  return WriteParts(path, nullptr, 0, bytes.data(), bytes.size(), pError);
}

bool WriteWavFile16(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples,
                    std::string* pError) {
  return WriteWav(path, rate, channels, 1, 16, samples.data(), samples.size() * 2, pError);
}

bool WriteWavFileFloat(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<float>& samples,
                       std::string* pError) {
  return WriteWav(path, rate, channels, 3, 32, samples.data(), samples.size() * 4, pError);
}

bool WriteWavData(const std::string& path, const tWavData& d, std::string* pError) {
  return WriteWav(path, d.nSampleRate, d.nChannels, d.nFormatTag, d.nBitsPerSample, d.bytes.data(), d.bytes.size(),
                  pError);
}
