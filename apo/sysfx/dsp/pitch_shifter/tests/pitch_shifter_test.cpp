/*
 * Tests the pitch shifter through its public calls, with CShifter owning one shifter per case. Run
 * mimics the owner: it exchanges pieces and runs a frame each time iFill returns to 0. The cases
 * cover hop bookkeeping and channel selection, the silent first hop and input saturation. They
 * also cover cleanup after each failed allocation, the absence of allocation while processing, the
 * phase-table bounds under negative increments, and the dropping of bins pushed past bin 1024.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apo/sysfx/dsp/pitch_shifter/pitch_shifter.h"
#include "platform/audio/sim.h"
#include "testing/heap_counter.h"

using namespace sysfx;

namespace {

class CShifter {
 public:
  // The destructor calls FreePitchShifter whether or not allocation succeeded.
  CShifter(int stride, int semitones) {
    InitPitchShifter(&shifter, stride, 0, semitones);
    bAllocated = AllocatePitchShifter(&shifter);
  }
  ~CShifter() { FreePitchShifter(&shifter); }
  // Exchanges the whole buffer in pieces of at most `piece` frames, running a hop whenever one is full.
  void Run(std::vector<float>& buffer, int piece = 480) {
    float* cursor = buffer.data();
    int left = static_cast<int>(buffer.size()) / shifter.iStride;
    while (left > 0) {
      // An exchange stops at the hop's end, so a piece crossing a boundary is split over two
      // passes with a frame run in between.
      left -= ExchangePitchShifterSamples(&shifter, &cursor, std::min(piece, left));
      if (shifter.iFill == 0) ProcessPitchShifterFrame(&shifter);
    }
  }
  tPitchShifter shifter;
  BOOL bAllocated;
};

// Every channel gets the same tone. cyclesPerSample b / 2048 centres it on bin b of a frame.
std::vector<float> Sine(int frames, int stride, double cyclesPerSample, float amplitude) {
  std::vector<float> v(static_cast<size_t>(frames) * stride, 0.0f);
  for (int n = 0; n < frames; ++n) {
    for (int c = 0; c < stride; ++c) v[n * stride + c] = amplitude * static_cast<float>(std::sin(2 * M_PI * cyclesPerSample * n));
  }
  return v;
}

TEST(PitchShifter, ExchangeTakesAtMostWhatIsLeftInTheHop) {
  CShifter s(3, 2);  // channels 0 and 1 of three
  ASSERT_TRUE(s.bAllocated);
  EXPECT_EQ(s.shifter.iChannels, 2);
  std::vector<float> buffer(1000 * 3, 0.25f);
  float* cursor = buffer.data();
  EXPECT_EQ(ExchangePitchShifterSamples(&s.shifter, &cursor, 300), 300);
  EXPECT_EQ(cursor, buffer.data() + 900);
  // 300 frames already taken leave 212 in the hop, so the request for 700 is cut to 212 and iFill
  // wraps to 0.
  EXPECT_EQ(ExchangePitchShifterSamples(&s.shifter, &cursor, 700), 212);
  EXPECT_EQ(s.shifter.iFill, 0);
  EXPECT_EQ(cursor, buffer.data() + 512 * 3);
  // A negative count takes nothing and leaves the cursor where it was.
  EXPECT_EQ(ExchangePitchShifterSamples(&s.shifter, &cursor, -5), 0);
  EXPECT_EQ(cursor, buffer.data() + 512 * 3);
  // The first hop's output is silence; the third channel is not the shifter's.
  for (int n = 0; n < 512; ++n) {
    EXPECT_EQ(buffer[n * 3], 0.0f);
    EXPECT_EQ(buffer[n * 3 + 1], 0.0f);
    EXPECT_EQ(buffer[n * 3 + 2], 0.25f);
  }
  // Frame 512 was never exchanged.
  EXPECT_EQ(buffer[512 * 3], 0.25f);
}

TEST(PitchShifter, TheFirstHopAfterAllocationIsSilent) {
  for (int semitones : {-6, 1, 6}) {
    CShifter s(2, semitones);
    std::vector<float> buffer = Sine(3 * 512, 2, 0.01, 0.9f);
    // Pieces of 100 make the hop end partway through a piece.
    s.Run(buffer, 100);
    // 512 stereo frames, 1024 floats, are read out before any frame has run.
    for (int i = 0; i < 2 * 512; ++i) ASSERT_EQ(buffer[i], 0.0f) << i;
    double energy = 0;
    for (size_t i = 2 * 512; i < buffer.size(); ++i) energy += buffer[i] * buffer[i];
    EXPECT_GT(energy, 0.0);
  }
}

TEST(PitchShifter, InputSaturatesTo16Bits) {
  CShifter s(1, 1);
  std::vector<float> buffer = {2.0f, -5.0f, NAN, INFINITY, -INFINITY, 0.5f, -1.0f, 1e30f};
  // The scale is 32767, so -1.0 gives -32767 and 0.5 truncates to 16383.
  const int16_t wanted[] = {32767, -32768, 0, 32767, -32768, 16383, -32767, 32767};
  float* cursor = buffer.data();
  ASSERT_EQ(ExchangePitchShifterSamples(&s.shifter, &cursor, 8), 8);
  // The first exchange of a hop writes from kPitchFrame - kPitchHop (1536) on.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.shifter.pAnalysis[kPitchFrame - kPitchHop + i], wanted[i]) << i;
}

TEST(PitchShifter, FailedAllocationsKeepNothing) {
  const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
  // AllocatePitchShifter makes nine allocations, one for each value of after.
  for (int after = 0; after < 9; ++after) {
    SimRtAllocatorFail(after, 1);
    tPitchShifter shifter;
    InitPitchShifter(&shifter, 2, 0, 3);
    EXPECT_FALSE(AllocatePitchShifter(&shifter)) << after;
    EXPECT_EQ(shifter.pAnalysis, nullptr);
    EXPECT_EQ(shifter.pFft, nullptr);
  }
  SimRtAllocatorFail(0, 0);
  const tSimRtAllocatorCounts after = SimRtAllocatorCounts();
  // Equal allocation and free counts show that every block obtained before a failure was released.
  EXPECT_EQ(after.nAllocations - before.nAllocations, after.nFrees - before.nFrees);
  tPitchShifter none;
  // A stride of 0 leaves no channels to process.
  InitPitchShifter(&none, 0, 0, 3);
  EXPECT_FALSE(AllocatePitchShifter(&none));
}

TEST(PitchShifter, HopsAllocateNothing) {
  CShifter s(2, -4);
  std::vector<float> buffer = Sine(4096, 2, 0.02, 0.5f);
  const uint64_t heap = HeapAllocationCount();
  const tSimRtAllocatorCounts rt = SimRtAllocatorCounts();
  // 4096 stereo frames run eight hops in 480-frame pieces.
  s.Run(buffer);
  EXPECT_EQ(HeapAllocationCount(), heap);
  EXPECT_EQ(SimRtAllocatorCounts().nAllocations, rt.nAllocations);
}

TEST(PitchShifter, NegativePhaseIncrementsStayInTheTable) {
  // A DC offset that changes sign: bin 0's phase flips between 0 and half a turn, so its increments
  // go negative, and upwards bin 0 keeps its own.
  for (int semitones : {1, 4}) {
    CShifter s(1, semitones);
    std::vector<float> buffer(8 * 512);
    for (size_t n = 0; n < buffer.size(); ++n) {
      buffer[n] = (n / 700 % 2 ? 1.0f : -1.0f) * 0.6f + 0.3f * static_cast<float>(std::sin(0.003 * n));
    }
    s.Run(buffer, 512);
    for (int k = 0; k < kPitchBins; ++k) {
      // With a stride of 1, these 1025 entries are every accumulated phase there is.
      ASSERT_GE(s.shifter.pAccumulatedPhase[k], 0) << k;
      ASSERT_LT(s.shifter.pAccumulatedPhase[k], kPitchPhaseSteps) << k;
    }
    for (float x : buffer) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST(PitchShifter, UpwardsTheBinsThatWouldLeaveTheSpectrumAreDropped) {
  // +6 semitones moves source bins 0..724 only: a tone at bin 800 has nowhere to go, one at bin 500
  // lands near bin 707.
  for (const auto& [bin, audible] : {std::pair{800.0, false}, std::pair{500.0, true}}) {
    CShifter s(1, 6);
    // 16 hops of a tone at the given bin, amplitude 0.5.
    std::vector<float> buffer = Sine(16 * 512, 1, bin / 2048.0, 0.5f);
    s.Run(buffer);
    double energy = 0;
    // Only the last eight hops are measured, after the output has settled.
    for (size_t n = 8 * 512; n < buffer.size(); ++n) energy += buffer[n] * buffer[n];
    const double rms = std::sqrt(energy / (8 * 512));
    if (audible) {
      // A 0.5 sine has an RMS of about 0.35, so 0.2 leaves room for the shifted tone's loss.
      EXPECT_GT(rms, 0.2) << bin;
    } else {
      EXPECT_LT(rms, 1e-2) << bin;  // the 16-bit noise floor
    }
  }
}

}  // namespace
