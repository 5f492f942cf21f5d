// The debug dump's sample conversion and capture limit, and the yaw file's loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/debug_dump.h"
#include "platform/base/wide_string.h"
#include "testing/heap_counter.h"

using namespace fyndel;

TEST(DebugDump, SamplesAreHeldToTheRangeBeforeConversion) {
  const struct {
    float x;
    int32_t expected;
  } cases[] = {
      {1.0f, 8388607},   {-1.0f, -8388608}, {0.5f, 4194304}, {-0.5f, -4194304},
      {1e-7f, 0},        {-1.9e-7f, -1},    {3.0f, 8388607}, {-1e10f, -8388608},
      {std::numeric_limits<float>::infinity(), 8388607},     {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpSample24(c.x), c.expected) << c.x;
}

TEST(DebugDump, CaptureStopsWhenTheBufferIsFull) {
  tDumpState dump;
  std::vector<uint8_t> buffer(kDumpCapacityBytes);
  dump.pData = buffer.data();
  dump.cbData = kDumpCapacityBytes - 9;  // room for one frame and one sample
  const float left[2] = {1.0f, 0.25f}, right[2] = {-1.0f, 0.25f};
  DumpCapture(&dump, left, right, 2);
  EXPECT_EQ(dump.cbData, kDumpCapacityBytes);
  const uint8_t* p = buffer.data() + kDumpCapacityBytes - 9;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 9), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x20}));
  dump.pData = nullptr;  // not the dump's own buffer
}

namespace {

void PutWord(std::string* s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// A WAV file whose data chunk claims cbClaimed bytes and holds cbPresent.
std::string WriteWav(const std::string& name, uint32_t cbClaimed, uint32_t cbPresent, bool bWithData = true) {
  std::string body = "WAVEfmt ";
  PutWord(&body, 16, 4);
  PutWord(&body, 1, 2);
  PutWord(&body, 2, 2);
  PutWord(&body, 48000, 4);
  PutWord(&body, 192000, 4);
  PutWord(&body, 4, 2);
  PutWord(&body, 16, 2);
  if (bWithData) {
    body += "data";
    PutWord(&body, cbClaimed, 4);
    body.append(cbPresent, '\x11');
  }
  std::string file = "RIFF";
  PutWord(&file, static_cast<uint32_t>(body.size()), 4);
  file += body;
  // A name of this process's own: the whole program and its single cases may run at once.
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

}  // namespace

TEST(YawInputFile, LoadsOnlyAWholeDataChunk) {
  const struct {
    const char* name;
    uint32_t cbClaimed, cbPresent;
    bool bWithData;
    bool bLoaded;
  } cases[] = {
      {"yaw_whole.wav", 64, 64, true, true},
      {"yaw_short.wav", 64, 40, true, false},  // the data ends early
      {"yaw_2gb.wav", 0x7FFFFFF0, 40, true, false},
      {"yaw_4gb.wav", 0xFFFFFFFF, 40, true, false},
      {"yaw_empty.wav", 0, 0, true, false},
      {"yaw_nodata.wav", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    CYawInputFile yaw;
    const std::string path = WriteWav(c.name, c.cbClaimed, c.cbPresent, c.bWithData);
    const std::u16string widePath = WideFromUtf8(path);
    TakeLargestHeapRequest();
    EXPECT_EQ(yaw.Load(widePath.c_str()), c.bLoaded) << c.name;
    // Nothing beyond what the file holds (or a path's text) is asked for, whatever the chunk claims.
    EXPECT_LE(TakeLargestHeapRequest(), std::max<size_t>(c.cbPresent + 44, 1024)) << c.name;
    EXPECT_EQ(yaw.pData != nullptr, c.bLoaded) << c.name;
    EXPECT_EQ(yaw.cbData, c.bLoaded ? c.cbClaimed : 0u) << c.name;
    if (c.bLoaded) {
      EXPECT_EQ(yaw.cbFile, 8u + 4 + 24 + 8 + c.cbClaimed);
      EXPECT_EQ(yaw.abFormat[0], 1);  // the format chunk: PCM
    }
    std::remove(path.c_str());
  }
  CYawInputFile missing;
  EXPECT_FALSE(missing.Load(u"/nonexistent/yaw.wav"));
}
