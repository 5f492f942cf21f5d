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
  uint64_t cbData;
  size_t cbHeader;  // 44: RIFF; 80: RF64
};
// 16-bit stereo: four bytes a frame. RIFF's size field counts the 36 header bytes after it.
constexpr uint64_t kLargestRiff = 0xFFFFFFFFull - 36;
const tSize kSizes[] = {{4, 44},
                        {kLargestRiff / 4 * 4, 44},
                        {kLargestRiff + 1, 80},
                        {uint64_t{1} << 32, 80},
                        {5'000'000'000, 80},
                        {uint64_t{3} << 40, 80}};

TEST(WavHeader, ReadBackClaimsTheFramesWrittenAtEverySize) {
  for (const tSize& size : kSizes) {
    SCOPED_TRACE(size.cbData);
    std::vector<uint8_t> file = MakeWavFileHeader(1, 2, 48000, 16, size.cbData);
    ASSERT_EQ(file.size(), size.cbHeader);
    file.insert(file.end(), {1, 0, 2, 0});  // the first frame, as a cut file holds it
    tWavView view;
    std::string error;
    ASSERT_TRUE(ParseWavView(file, "f.wav", &view, &error)) << error;
    EXPECT_EQ(view.nFrames, 1u);
    EXPECT_EQ(view.nChannels, 2);
    EXPECT_EQ(view.nSampleRate, 48000u);
    // Beyond the frame there, what the header claims is told.
    const std::string told = size.cbData > 4 ? "read 1 of the " + std::to_string(size.cbData / 4) + " frames" : "";
    EXPECT_EQ(view.note.empty(), told.empty()) << view.note;
    EXPECT_NE(view.note.find(told), std::string::npos) << view.note;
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
  for (const uint64_t cbData : {kLargestRiff / 4 * 4, uint64_t{5'000'000'000}}) {
    SCOPED_TRACE(cbData);
    EXPECT_EQ(ProbedFrames(MakeWavFileHeader(1, 2, 48000, 16, cbData), cbData), std::to_string(cbData / 4));
  }
}

}  // namespace
