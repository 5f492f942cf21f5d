// WAV files for the harnesses: 16-, 24- and 32-bit integer and 32-bit float, plain or extensible
// headers, 1 to 8 channels at any rate the format can state. What a harness takes of these (its
// rates and channel counts) it checks itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tWavAudio {
  uint32_t nSampleRate = 0;
  uint16_t nChannels = 0;
  uint16_t nBitsPerSample = 0;  // of the file
  bool bFloat = false;
  std::vector<float> samples;   // interleaved, full scale +-1.0
  std::vector<int16_t> pcm16;   // the exact samples when the file is 16-bit integer
  std::string note;             // what the reader let pass, for the user (see tWavData)
  size_t Frames() const { return nChannels ? samples.size() / nChannels : 0; }
};

// A WAV file's samples as stored: PCM (format tag 1) or float (3), any rate, 1 to 8 channels.
struct tWavData {
  uint16_t nFormatTag = 0;  // 1 or 3 (an extensible file's sub-format)
  uint16_t nChannels = 0;
  uint32_t nSampleRate = 0;
  uint16_t nBitsPerSample = 0;
  std::vector<uint8_t> bytes;  // whole frames, interleaved; one frame at least
  // One line when the data chunk claims more than the file holds: the frames there are read, and
  // the user is told how many of how many. Empty otherwise.
  std::string note;
};
// 16-, 24- or 32-bit integer or 32-bit float; false with a one-line reason, naming the value at
// fault, in *pError.
bool ReadWavData(const std::string& path, tWavData* pData, std::string* pError);
// The same on a file's bytes; name stands for the file in the reason.
bool ParseWavData(const std::vector<uint8_t>& data, const std::string& name, tWavData* pData, std::string* pError);
bool WriteWavData(const std::string& path, const tWavData& data, std::string* pError);

// count samples of the file's form (format tag, bits) as float, full scale 1: integers / 2^(bits-1).
void DecodeWavSamples(const uint8_t* pBytes, size_t count, uint16_t nFormatTag, uint16_t nBitsPerSample, float* pOut);

// A file read as tWavData, decoded. False with a one-line reason.
bool ReadWavFile(const std::string& path, tWavAudio* pAudio, std::string* pError);
// The same on a file's bytes; name stands for the file in the reason.
bool ParseWavFile(const std::vector<uint8_t>& data, const std::string& name, tWavAudio* pAudio, std::string* pError);

// The file made anew of these bytes; false with "cannot write PATH: reason" when it cannot be
// created or a byte does not reach it (the close included). So for the WAV writers below.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* pError);
// Writes 16-bit integer or 32-bit float samples, interleaved.
bool WriteWavFile16(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples,
                    std::string* pError);
bool WriteWavFileFloat(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<float>& samples,
                       std::string* pError);
