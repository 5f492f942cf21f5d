// What the driver path says when the driver cannot get its memory: each of the driver's pool
// allocations fails in turn while a tone renders. A render pin the driver could not build for lack
// of memory is memory that ran out, not a pin format the driver does not take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/base/sim.h"
#include "platform/kernel/sim.h"
#include "tools/render/render.h"

namespace {

// A tenth of a second of a tone in 16-bit stereo at 48000 Hz: a format the driver takes.
tRenderStream ToneStream() {
  tRenderStream stream;
  stream.format = SimWaveFormat(WAVE_FORMAT_PCM, 2, 16);
  const size_t frames = 4800;
  stream.bytes.resize(frames * stream.format.nBlockAlign);
  auto* samples = reinterpret_cast<int16_t*>(stream.bytes.data());
  for (size_t i = 0; i < frames * 2; ++i) {
    samples[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i / 2)));
  }
  stream.nTailFrames = 960;
  return stream;
}

TEST(DriverPathMemory, APinTheDriverCannotBuildForLackOfMemoryIsNoFormatRefusal) {
  const tRenderStream input = ToneStream();
  {
    tRenderStream output;
    std::string error;
    ASSERT_TRUE(RenderThroughDriver(input, {}, &output, &error)) << error;
  }
  int64_t nFailed = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "pool allocation " << n << " fails");
    tRenderStream output;
    std::string error;
    SimPoolFailAllocations(0, n, 1);
    const bool rendered = RenderThroughDriver(input, {}, &output, &error);
    const bool madeFailure = SimPoolLastFailure().nMade != 0;
    SimPoolFailAllocations(0, 0, 0);
    if (!madeFailure) break;
    ++nFailed;
    if (rendered) continue;
    EXPECT_EQ(error.find("it takes 16-bit PCM"), std::string::npos) << error;
  }
  EXPECT_GT(nFailed, 0);
}

}  // namespace
