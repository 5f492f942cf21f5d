// The level, mask and flag are shared without a lock: detection racing with operations on
// other threads must be free of data races, and one set-up serves several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dsp/dsp.h"

namespace {

// Four threads each redo detection 200 times between uses of DspAddProductC, and every result must
// match bit for bit.
TEST(DspThreads, DetectionRacesWithOperations) {
  std::vector<float> expected(512);
  const std::vector<float> a(512, 0.25f);
  // y starts at 1.0 and gains 0.25 × 3.0, so each expected element is 1.75.
  for (int i = 0; i < 512; ++i) expected[i] = 1.0f + 0.25f * 3.0f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<float> y(512);
      for (int i = 0; i < 200; ++i) {
        DspInitCpuLevel();
        // DspAddProductC adds into y, so y is refilled each pass; otherwise the second pass would
        // give 2.5.
        std::fill(y.begin(), y.end(), 1.0f);
        ASSERT_EQ(DspAddProductC(a.data(), 3.0f, y.data(), 512), DSP_STATUS_OK);
        ASSERT_EQ(std::memcmp(y.data(), expected.data(), sizeof(float) * 512), 0);
        uint64_t mask = 0;
        // The mask is not checked; the call only reads the shared feature state while other
        // threads detect.
        DspGetCpuFeatures(&mask);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(DspThreads, OneSetUpSharedByTransformsWithTheirOwnWork) {
  DspInitCpuLevel();
  tFftSpec* pSpec = nullptr;
  ASSERT_EQ(DspFftInitAlloc(&pSpec, 10, FFT_NORM_NONE, 2), DSP_STATUS_OK);
  std::vector<float> x(2048);
  for (int i = 0; i < 2048; ++i) x[i] = static_cast<float>((i * 37) % 101) / 101.0f;
  std::vector<float> reference = x;
  ASSERT_EQ(DspFftForward(reference.data(), pSpec, nullptr), DSP_STATUS_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread keeps its own index: odd threads pass their own work
    // buffer, even ones pass nullptr.
    threads.emplace_back([&, t] {
      std::vector<uint8_t> work(pSpec->iWorkSize + 32);
      for (int i = 0; i < 100; ++i) {
        std::vector<float> y = x;
        ASSERT_EQ(DspFftForward(y.data(), pSpec, t % 2 ? work.data() : nullptr), DSP_STATUS_OK);
        // Results must equal the single-thread reference exactly, with or without a work buffer.
        ASSERT_EQ(y, reference);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  DspFftFree(pSpec);
}

}  // namespace
