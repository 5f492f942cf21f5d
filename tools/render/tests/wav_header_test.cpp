// The harnesses' WAV header at every size: RIFF while its 32-bit sizes hold the data, RF64 past
// that; read back by our reader and by ffprobe at the length written, with no disk spent on the
// samples (the files are sparse).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/render/wav_file.h"

namespace {

struct tSize {
  uint16_t nChannels;
  uint16_t nBitsPerSample;
  uint64_t cbData;
  size_t cbHeader;  // 44: RIFF; 80: RF64
  uint64_t FrameBytes() const { return nBitsPerSample / 8u * nChannels; }
};
// RIFF's size field counts the 36 header bytes after it: the most data it can state. In 24-bit
// mono that is a whole number of frames, which sysfx_render writes.
constexpr uint64_t kLargestRiff = 0xFFFFFFFFull - 36;
static_assert(kLargestRiff == 1'431'655'753ull * 3, "24-bit mono frames");
const tSize kSizes[] = {{2, 16, 4, 44},
                        {2, 16, kLargestRiff / 4 * 4, 44},
                        {2, 16, kLargestRiff + 1, 80},
                        {1, 24, kLargestRiff, 44},
                        {1, 24, kLargestRiff + 3, 80},
                        {2, 16, uint64_t{1} << 32, 80},
                        // 2^32 frames and more: the frame count needs 64 bits as well
                        {2, 16, 5'000'000'000, 80},
                        {1, 16, uint64_t{1} << 33, 80},
                        {2, 16, uint64_t{3} << 40, 80}};

std::vector<uint8_t> HeaderFor(const tSize& size) {
  return MakeWavFileHeader(1, size.nChannels, 48000, size.nBitsPerSample, size.cbData);
}

uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | bytes.at(at + i);
  return value;
}

TEST(WavHeader, ReadBackClaimsTheFramesWrittenAtEverySize) {
  for (const tSize& size : kSizes) {
    SCOPED_TRACE(size.cbData);
    std::vector<uint8_t> file = HeaderFor(size);
    ASSERT_EQ(file.size(), size.cbHeader);
    // the first frame, as a cut file holds it
    for (uint64_t i = 0; i < size.FrameBytes(); ++i) file.push_back(static_cast<uint8_t>(i + 1));
    tWavView view;
    std::string error;
    ASSERT_TRUE(ParseWavView(file, "f.wav", &view, &error)) << error;
    EXPECT_EQ(view.nFrames, 1u);
    EXPECT_EQ(view.nChannels, size.nChannels);
    EXPECT_EQ(view.nBitsPerSample, size.nBitsPerSample);
    EXPECT_EQ(view.nSampleRate, 48000u);
    // Beyond the frame there, what the header claims is told.
    const uint64_t frames = size.cbData / size.FrameBytes();
    const std::string told = frames > 1 ? "read 1 of the " + std::to_string(frames) + " frames" : "";
    EXPECT_EQ(view.note.empty(), told.empty()) << view.note;
    EXPECT_NE(view.note.find(told), std::string::npos) << view.note;
  }
}

// The sizes as every reader takes them: RIFF's in 32 bits; RF64's 0xFFFFFFFF there and in the
// ds64 chunk in 64 bits, as ffmpeg writes them too: the file after the first 8 bytes, the data,
// and the frames.
TEST(WavHeader, SizeFieldsStateTheFileTheDataAndTheFrames) {
  for (const tSize& size : kSizes) {
    SCOPED_TRACE(size.cbData);
    const std::vector<uint8_t> header = HeaderFor(size);
    ASSERT_EQ(header.size(), size.cbHeader);
    const uint64_t cbFileAfterSize = header.size() + size.cbData - 8;
    if (size.cbHeader == 44) {
      EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
      EXPECT_EQ(LittleEndian(header, 4, 4), cbFileAfterSize);
      EXPECT_EQ(LittleEndian(header, 40, 4), size.cbData);
      continue;
    }
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
    EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
    EXPECT_EQ(LittleEndian(header, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(LittleEndian(header, 76, 4), 0xFFFFFFFFu);
    EXPECT_EQ(LittleEndian(header, 20, 8), cbFileAfterSize);
    EXPECT_EQ(LittleEndian(header, 28, 8), size.cbData);
    EXPECT_EQ(LittleEndian(header, 36, 8), size.cbData / size.FrameBytes());
  }
}

// ffprobe's duration of a file of the header and cbData bytes, in frames.
std::string ProbedFrames(const std::vector<uint8_t>& header, uint64_t cbData) {
  char path[] = "/tmp/wav_header_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  const bool made = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ftruncate(fd, static_cast<off_t>(header.size() + cbData)) == 0;
  close(fd);
  std::string frames = "not written";
  if (made) {
    const std::string command = std::string("timeout 60 ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 ") + path;
    FILE* probe = popen(command.c_str(), "r");
    char line[64] = {};
    frames = probe != nullptr && std::fgets(line, sizeof line, probe) != nullptr ? std::string(line) : "nothing";
    if (probe != nullptr) pclose(probe);
    while (!frames.empty() && (frames.back() == '\n' || frames.back() == '\r')) frames.pop_back();
  }
  unlink(path);
  return frames;
}

TEST(WavHeader, FfprobeReadsTheLengthWritten) {
  for (const tSize& size : {tSize{2, 16, kLargestRiff / 4 * 4, 44}, tSize{1, 24, kLargestRiff, 44},
                            tSize{2, 16, 5'000'000'000, 80}}) {
    SCOPED_TRACE(size.cbData);
    EXPECT_EQ(ProbedFrames(HeaderFor(size), size.cbData), std::to_string(size.cbData / size.FrameBytes()));
  }
}

// A copy cut after its first frame: ffprobe takes the length from the ds64 chunk's frame count.
TEST(WavHeader, FfprobeReadsTheFramesClaimedPast32Bits) {
  const tSize size{2, 16, uint64_t{3} << 40, 80};
  EXPECT_EQ(ProbedFrames(HeaderFor(size), size.FrameBytes()), std::to_string(size.cbData / size.FrameBytes()));
}

}  // namespace
