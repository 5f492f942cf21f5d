/*
 * Checks the block accumulator against a test stage whose output frame depends only on its own
 * input frame, so any frame the accumulator drops, repeats or shifts shows in the output. The
 * stage is attached through its own blockAccumulator and fed in place, as the driver does, with
 * Push taking a byte count; output is read back from the same buffer, one output frame per input
 * frame. The tests cover the one-block delay under many splits, partial frames, a detached or
 * refused accumulator, allocation failure in the simulated pool, and reattaching with smaller or
 * larger blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/block_processor.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sim.h"

using namespace orvix;

namespace {

// A stage of 16-bit frames whose output frame is a function of its input frame and of the
// block's index, so the delay and the block boundaries show in the output.
class CTestStage final : public CBlockProcessorBase {
 public:
  CTestStage(uint16_t channels, uint32_t outChannels, uint32_t frames) : nOut(outChannels), nFrames(frames) {
    wfxFormat.wFormatTag = WAVE_FORMAT_PCM;
    wfxFormat.nChannels = channels;
    wfxFormat.wBitsPerSample = 16;
  }
  uint32_t GetFramesPerBlock() override { return nFrames; }
  uint32_t GetOutputChannels() override { return nOut; }
  void ProcessBlock(const void* pIn, void* pOut) override {
    auto* in = static_cast<const int16_t*>(pIn);
    auto* out = static_cast<int16_t*>(pOut);
    const uint32_t ch = wfxFormat.nChannels;
    for (uint32_t f = 0; f < nFrames; ++f) {
      for (uint32_t c = 0; c < nOut; ++c) out[f * nOut + c] = static_cast<int16_t>(Transform(in + f * ch, c));
    }
    ++nBlocks;
  }
  // With 6 channels, a frame that starts at 100 and ends at -5 gives channel 0 the value 200 - 5 +
  // 1 = 196; inputs within -1000..1000 keep every result (at most 3001) inside int16.
  int Transform(const int16_t* frame, uint32_t c) const { return frame[c] * 2 + frame[wfxFormat.nChannels - 1] + 1; }

  uint32_t nOut, nFrames;
  int nBlocks = 0;
};

std::vector<int16_t> MakeStream(size_t frames, uint32_t channels) {
  std::vector<int16_t> s(frames * channels);
  // Values run from -1000 to 1000 and repeat every 2001 samples; sample 0 is 11 - 1000 = -989.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 37 + 11) % 2001 - 1000);
  return s;
}

TEST(BlockAccumulator, DelaysByExactlyOneBlockForAnySplit) {
  const uint32_t kChannels = 6, kOut = 2, kBlock = 512;
  // That is 4 whole blocks plus 37 frames: the tail never fills a block, so 2085 frames give
  // exactly 4 ProcessBlock calls.
  const size_t kFrames = 4 * kBlock + 37;
  const std::vector<int16_t> input = MakeStream(kFrames, kChannels);
  // The reference: each frame transformed, one block late, zeros before.
  CTestStage reference(kChannels, kOut, kBlock);
  std::vector<int16_t> expected(kFrames * kOut, 0);
  for (size_t f = kBlock; f < kFrames; ++f) {
    for (uint32_t c = 0; c < kOut; ++c) {
      expected[f * kOut + c] = static_cast<int16_t>(reference.Transform(&input[(f - kBlock) * kChannels], c));
    }
  }
  // Each split's sizes are reused in turn and the last push is cut to what remains; they cover
  // single frames, pushes smaller and larger than a block and pushes that straddle block
  // boundaries.
  const std::vector<std::vector<uint32_t>> splits = {
      {static_cast<uint32_t>(kFrames)}, {512}, {1}, {1, 511}, {768, 256}, {1000, 24, 3}, {441, 480, 97, 2048, 1}, {4095, 1},
  };
  for (const auto& split : splits) {
    CTestStage stage(kChannels, kOut, kBlock);
    ASSERT_TRUE(stage.blockAccumulator.Attach(&stage));
    std::vector<int16_t> buffer = input;  // processed in place, as the driver does
    std::vector<int16_t> output;
    size_t done = 0;
    for (size_t i = 0; done < kFrames; ++i) {
      size_t n = std::min<size_t>(split[i % split.size()], kFrames - done);
      int16_t* data = &buffer[done * kChannels];
      // The byte count is n frames of 6 channels of 2 bytes each.
      stage.blockAccumulator.Push(data, data, static_cast<uint32_t>(n * kChannels * 2));
      // Only n output frames of 2 channels are read back, from the front of the region that held n
      // input frames.
      output.insert(output.end(), data, data + n * kOut);
      done += n;
    }
    EXPECT_EQ(output, expected) << "split starting " << split[0];
    EXPECT_EQ(stage.nBlocks, static_cast<int>(kFrames / kBlock));
  }
}

TEST(BlockAccumulator, IgnoresPartialFramesAndWritesOnlyOutputFrames) {
  CTestStage stage(6, 2, 512);
  ASSERT_TRUE(stage.blockAccumulator.Attach(&stage));
  EXPECT_EQ(stage.blockAccumulator.InputFrameBytes(), 12u);
  EXPECT_EQ(stage.blockAccumulator.OutputFrameBytes(), 4u);
  // 100 frames plus 7 bytes of a partial frame, then a full block's worth.
  std::vector<uint8_t> buffer(100 * 12 + 7, 0xAB);
  stage.blockAccumulator.Push(buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size()));
  // The first block out is the silence that the one-block delay starts with, written as 100 output
  // frames of 4 bytes.
  for (size_t i = 0; i < 100 * 4; ++i) ASSERT_EQ(buffer[i], 0) << i;       // the cleared block
  for (size_t i = 100 * 4; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << i;  // untouched
  EXPECT_EQ(stage.blockAccumulator.FramesGathered(), 100u);
  EXPECT_EQ(stage.nBlocks, 0);
}

TEST(BlockAccumulator, DetachedPushLeavesTheBufferAlone) {
  CBlockAccumulator accumulator;
  std::vector<int16_t> buffer = MakeStream(600, 2), copy = buffer;
  accumulator.Push(buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size() * 2));
  EXPECT_EQ(buffer, copy);
}

TEST(BlockAccumulator, RefusesStagesItCannotServe) {
  struct Case {
    uint16_t channels;
    uint16_t bits;
    uint32_t out;
    uint32_t frames;
  } cases[] = {{0, 16, 0, 512}, {2, 4, 2, 512}, {2, 16, 2, 0}, {2, 16, 3, 512}, {1, 0, 1, 480}};
  for (const Case& c : cases) {
    CTestStage stage(c.channels, c.out, c.frames);
    stage.wfxFormat.wBitsPerSample = c.bits;
    EXPECT_FALSE(stage.blockAccumulator.Attach(&stage)) << c.channels << " " << c.bits << " " << c.out;
    std::vector<int16_t> buffer = MakeStream(600, 2), copy = buffer;
    stage.blockAccumulator.Push(buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size() * 2));
    EXPECT_EQ(buffer, copy);
  }
}

TEST(BlockAccumulator, AllocationFailureLeavesItDetached) {
  constexpr ULONG kTag = MakePoolTag("TFil");
  for (int afterCount : {0, 1}) {  // the first or the second buffer fails
    tSimPoolCounts before = SimPoolCounts(kTag);
    {
      CTestStage stage(2, 2, 512);
      SimPoolFailAllocations(kTag, afterCount, 1);
      EXPECT_FALSE(stage.blockAccumulator.Attach(&stage));
      SimPoolFailAllocations(kTag, 0, 0);
      EXPECT_FALSE(stage.blockAccumulator.IsAttached());
      // An unchanged outstanding count requires that a buffer obtained before the failing one is
      // released, not kept.
      EXPECT_EQ(SimPoolCounts(kTag).nOutstanding, before.nOutstanding);
    }
    // This is checked after the stage's scope ends, so destroying the stage must also leave the
    // simulated pool without errors.
    EXPECT_EQ(SimPoolErrors(), 0u);
  }
}

TEST(BlockAccumulator, ReattachKeepsBuffersThatFitAndRestartsWithSilence) {
  constexpr ULONG kTag = MakePoolTag("TFil");
  CTestStage stage(2, 2, 512);
  ASSERT_TRUE(stage.blockAccumulator.Attach(&stage));
  std::vector<int16_t> buffer = MakeStream(700, 2);
  stage.blockAccumulator.Push(buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size() * 2));
  // The allocation count is taken after the first attach, so the later checks see only what
  // reattaching allocates.
  uint64_t allocations = SimPoolCounts(kTag).nAllocations;

  stage.nFrames = 256;  // smaller: same buffers
  ASSERT_TRUE(stage.blockAccumulator.Attach(&stage));
  EXPECT_EQ(SimPoolCounts(kTag).nAllocations, allocations);
  std::vector<int16_t> next = MakeStream(256, 2);
  stage.blockAccumulator.Push(next.data(), next.data(), static_cast<uint32_t>(next.size() * 2));
  EXPECT_EQ(next, std::vector<int16_t>(512, 0));  // silence again, not the old pending block

  stage.nFrames = 1024;  // larger: new buffers
  ASSERT_TRUE(stage.blockAccumulator.Attach(&stage));
  // A block of 1024 frames outgrows both buffers, so each is allocated anew: two allocations.
  EXPECT_EQ(SimPoolCounts(kTag).nAllocations, allocations + 2);
}

}  // namespace
