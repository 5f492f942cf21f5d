// WAV files for the harnesses: 16-, 24- and 32-bit integer and 32-bit float, plain or extensible
// headers, 1 to 8 channels at any rate the format can state. What a harness takes of these (its
// rates and channel counts) it checks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Decoded samples, as the built-in demo is made.
struct tWavAudio {
  uint32_t nSampleRate = 0;
  uint16_t nChannels = 0;
  uint16_t nBitsPerSample = 0;  // of the file
  bool bFloat = false;
  std::vector<float> samples;   // interleaved, full scale +-1.0
  std::vector<int16_t> pcm16;   // the exact samples when the file is 16-bit integer
  size_t Frames() const { return nChannels ? samples.size() / nChannels : 0; }
};

// A WAV file's frames where they are stored, read-only and not copied: the file mapped into
// memory, or the bytes it was parsed from. PCM (format tag 1) or float (3), 16-, 24- or 32-bit
// (float 32-bit only), any rate the format can state, 1 to 8 channels.
struct tWavView {
  uint16_t nFormatTag = 0;  // 1 or 3 (an extensible file's sub-format)
  uint16_t nChannels = 0;
  uint32_t nSampleRate = 0;
  uint16_t nBitsPerSample = 0;
  const uint8_t* pFrames = nullptr;  // whole frames, interleaved; one at least
  size_t nFrames = 0;
  // One line when the data chunk claims more than the file holds (the frames there are read, and
  // the user is told how many of how many) or ends in part of a frame (left out, and the user is
  // told so). A chunk of 0xFFFFFFFF bytes, as streaming writers leave it, runs to the end of the
  // file. Empty otherwise.
  std::string note;
  std::shared_ptr<const void> holder;  // what pFrames points into
  size_t FrameBytes() const { return nBitsPerSample / 8u * nChannels; }
};
// A regular file is mapped (it must not be cut short while the view lives); a pipe or a device is
// read as it comes, up to the end of its data chunk where the size is stated, and refused once it
// shows it is no WAV file or goes on past kWavStreamLimitBytes. A RIFF file, or RF64 when its sizes
// need 64 bits. False with a one-line reason, naming the value at fault, in *pError.
constexpr size_t kWavStreamLimitBytes = size_t{2} << 30;
bool MapWavFile(const std::string& path, tWavView* pView, std::string* pError);
// What MapWavFile does with a pipe, on any descriptor that reads as one (a socket too).
bool ReadWavStream(int fd, const std::string& path, tWavView* pView, std::string* pError);
// The same on a file's bytes, which the view keeps; name stands for the file in the reason.
bool ParseWavView(std::vector<uint8_t> data, const std::string& name, tWavView* pView, std::string* pError);
// n frames from first on as float, full scale 1 (integers / 2^(bits-1)); past the end, silence.
void DecodeWavFrames(const tWavView& view, size_t first, size_t n, float* pOut);

// The file made anew of these bytes; false with "cannot write PATH: reason" when it cannot be
// created or a byte does not reach it (the close included). So for the WAV writers below.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* pError);
// The header of a file of cbData bytes of samples (format tag 1 or 3): RIFF's 44 bytes while its
// 32-bit sizes can state it, else RF64's 80 (EBU Tech 3306: a ds64 chunk after WAVE holds the
// sizes in 64 bits), which ffmpeg, sox and MapWavFile read. The writers below write this header.
std::vector<uint8_t> MakeWavFileHeader(uint16_t nFormatTag, uint16_t nChannels, uint32_t nSampleRate,
                                       uint16_t nBitsPerSample, uint64_t cbData);
// Writes 16-bit integer samples, interleaved.
bool WriteWavFile16(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples,
                    std::string* pError);
// Any samples as stored: format tag 1 or 3, whole frames.
bool WriteWavBytes(const std::string& path, uint16_t nFormatTag, uint16_t nChannels, uint32_t nSampleRate,
                   uint16_t nBitsPerSample, const std::vector<uint8_t>& bytes, std::string* pError);
