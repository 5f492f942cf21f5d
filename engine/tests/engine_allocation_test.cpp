// What the engine allocates: everything at Init, where each allocation is one it cannot do
// without, and nothing in its blocks. The executable counts and fails its heap allocations
// through the linker (see heap_counter.h); the pool has its own counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/headphone_engine.h"
#include "platform/base/sim.h"
#include "platform/kernel/sim.h"
#include "testing/heap_counter.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

struct tAllocations {
  uint64_t nHeap;
  uint64_t nPool;
  uint64_t nPoolFrees;
};

tAllocations CountAllocations() {
  const tSimPoolCounts pool = SimPoolCounts(0);
  return {HeapAllocationCount(), pool.nAllocations, pool.nFrees};
}

// Interleaved noise of the format's sample type, a third of full scale, the same on every call.
std::vector<uint8_t> Noise(const WAVEFORMATEX& format, size_t frames) {
  const size_t samples = frames * format.nChannels;
  std::vector<uint8_t> bytes(samples * format.wBitsPerSample / 8);
  uint32_t state = 12345;
  for (size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    const float x = 0.3f * (static_cast<int32_t>(state) / 2147483648.0f);
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      std::memcpy(&bytes[4 * i], &x, 4);
    } else {
      const int16_t v = static_cast<int16_t>(x * 32767.0f);
      std::memcpy(&bytes[2 * i], &v, 2);
    }
  }
  return bytes;
}

// Sample i at p, as a float in -1..1.
float SampleAt(const WAVEFORMATEX& format, const uint8_t* p, size_t i) {
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    float v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
  }
  int16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v / 32767.0f;
}

// Every block after Init, with the settings that make the most stages run and a setting change
// midway: neither the heap nor the pool is touched.
TEST(EngineAllocations, BlocksAllocateNothing) {
  const struct {
    const char* name;
    WAVEFORMATEX format;
    std::function<void(CHeadphoneEngine&)> settings;
    std::function<void(CHeadphoneEngine&)> midway;  // a change while the stream runs
    std::function<void(const CHeadphoneEngine&)> ran;  // the stages did run
  } cases[] = {
      {"5.1 16-bit, bass and voice clarity at level 10", SimWaveFormat(WAVE_FORMAT_PCM, 6, 16),
       [](CHeadphoneEngine& e) {
         e.SetBassLevel(true, 10.0f);
         e.SetVoiceClarityLevel(true, 10.0f);
       },
       [](CHeadphoneEngine& e) { e.SetBassLevel(true, 3.0f); },
       [](const CHeadphoneEngine& e) {
         EXPECT_EQ(e.bass.fAppliedLevel, 3.0f);
         EXPECT_EQ(e.voice.fAppliedLevel, 10.0f);
       }},
      {"5.1 float, surround option and up-mix on", SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 6, 32),
       [](CHeadphoneEngine& e) {
         e.SetSurroundOption(1);
         e.SetUpmix(true, 1);
       },
       [](CHeadphoneEngine& e) { e.SetSurroundOption(0); },
       [](const CHeadphoneEngine& e) { EXPECT_EQ(e.Path(), 1); }},
      {"stereo float through the up-mixer, its mode changed", SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32),
       [](CHeadphoneEngine& e) {
         e.SetSurroundOption(1);
         e.SetUpmix(true, 0);
       },
       [](CHeadphoneEngine& e) {
         const tUpmixParams music = {48000, 5, 1, 0.0f, 0.0f, 0.0f};
         e.ApplyUpmixParams(&music);  // a new set-up at the next block
       },
       [](const CHeadphoneEngine& e) { EXPECT_EQ(e.Path(), 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_unique<CHeadphoneEngine>();
    ASSERT_TRUE(engine->Init(&c.format));
    c.settings(*engine);
    const size_t frames = 40 * N + 100;
    std::vector<uint8_t> data = Noise(c.format, frames);
    const size_t cbFrame = c.format.nBlockAlign;
    std::vector<float> out;  // the stereo the requests return
    out.reserve(2 * frames);
    const tAllocations before = CountAllocations();
    // Uneven requests, as an audio stack sends them.
    for (size_t done = 0, request = 0; done < frames; ++request) {
      const size_t n = std::min<size_t>((request % 3 + 1) * 300, frames - done);
      if (done < frames / 2 && done + n >= frames / 2) c.midway(*engine);
      uint8_t* p = &data[done * cbFrame];
      engine->blockAccumulator.Push(p, p, static_cast<uint32_t>(n * cbFrame));
      for (size_t i = 0; i < 2 * n; ++i) out.push_back(SampleAt(c.format, p, i));
      done += n;
    }
    const tAllocations after = CountAllocations();
    EXPECT_EQ(after.nHeap, before.nHeap);
    EXPECT_EQ(after.nPool, before.nPool);
    EXPECT_EQ(after.nPoolFrees, before.nPoolFrees);
    c.ran(*engine);
    float peak = 0.0f;
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.01f);
  }
}

// Each allocation Init makes (filter states and transform tables from the heap or the pool,
// accumulator buffers) is made to fail in turn: Init reports it, the refused stream passes
// through untouched, nothing leaks, and the next Init works.
TEST(EngineAllocations, InitFailsWhenAnyAllocationFails) {
  const WAVEFORMATEX formats[] = {SimWaveFormat(WAVE_FORMAT_PCM, 6, 16), SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 6, 32)};
  for (const WAVEFORMATEX& format : formats) {
    SCOPED_TRACE(format.wBitsPerSample);
    auto warmUp = std::make_unique<CHeadphoneEngine>();
    ASSERT_TRUE(warmUp->Init(&format));  // the shared tables exist from here on
    auto measured = std::make_unique<CHeadphoneEngine>();
    const tAllocations before = CountAllocations();
    ASSERT_TRUE(measured->Init(&format));
    const tAllocations after = CountAllocations();
    const int64_t heapAllocations = static_cast<int64_t>(after.nHeap - before.nHeap);
    const int64_t poolAllocations = static_cast<int64_t>(after.nPool - before.nPool);
    EXPECT_GE(heapAllocations + poolAllocations, 16 + 2);  // twelve bass and four voice runs, two buffers
    EXPECT_GE(poolAllocations, 2);                          // at least the diffuse path's two low-pass states

    const std::vector<uint8_t> block = Noise(format, 2 * N);
    const tSimPoolCounts poolAtStart = SimPoolCounts(0);
    for (int64_t k = 0; k < heapAllocations + poolAllocations; ++k) {
      auto engine = std::make_unique<CHeadphoneEngine>();
      const bool heap = k < heapAllocations;
      if (heap) {
        FailHeapAllocations(k, 1);
      } else {
        SimPoolFailAllocations(0, k - heapAllocations, 1);
      }
      const bool ok = engine->Init(&format);
      FailHeapAllocations(0, 0);
      SimPoolFailAllocations(0, 0, 0);
      EXPECT_FALSE(ok) << (heap ? "heap allocation " : "pool allocation ") << k;
      EXPECT_FALSE(engine->blockAccumulator.IsAttached());
      std::vector<uint8_t> copy = block;
      engine->blockAccumulator.Push(copy.data(), copy.data(), static_cast<uint32_t>(copy.size()));
      EXPECT_TRUE(copy == block) << "a refused stream must pass through untouched";
      ASSERT_TRUE(engine->Init(&format));  // and it recovers
      engine->blockAccumulator.Push(copy.data(), copy.data(), static_cast<uint32_t>(copy.size()));
      EXPECT_FALSE(copy == block) << "a working engine processes";
    }
    EXPECT_EQ(SimPoolCounts(0).nOutstanding, poolAtStart.nOutstanding);
  }
}

}  // namespace
