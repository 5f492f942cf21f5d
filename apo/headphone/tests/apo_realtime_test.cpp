// The object on the real-time thread while settings change on the notification thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "apo/headphone/tests/apo_fixture.h"
#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"
#include "platform/base/sim.h"
#include "platform/base/thread_counts.h"

// Every form of operator new in the process (the module's over-aligned objects included) counts
// for its thread, so the real-time counts see them too.
namespace {
void* CountedAllocation(size_t cb, std::align_val_t alignment = std::align_val_t{0}) {
  CountThreadAllocation();
  const size_t align = static_cast<size_t>(alignment);
  if (cb == 0) cb = 1;
  return align == 0 ? std::malloc(cb) : std::aligned_alloc(align, (cb + align - 1) / align * align);
}
void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Out of line, so that the compiler does not pair an operator new it sees with a free.
[[gnu::noinline]] void Release(void* p) { std::free(p); }
}  // namespace
void* operator new(size_t cb) { return OrThrow(CountedAllocation(cb)); }
void* operator new[](size_t cb) { return OrThrow(CountedAllocation(cb)); }
void* operator new(size_t cb, std::align_val_t a) { return OrThrow(CountedAllocation(cb, a)); }
void* operator new[](size_t cb, std::align_val_t a) { return OrThrow(CountedAllocation(cb, a)); }
void* operator new(size_t cb, const std::nothrow_t&) noexcept { return CountedAllocation(cb); }
void* operator new[](size_t cb, const std::nothrow_t&) noexcept { return CountedAllocation(cb); }
void* operator new(size_t cb, std::align_val_t a, const std::nothrow_t&) noexcept { return CountedAllocation(cb, a); }
void* operator new[](size_t cb, std::align_val_t a, const std::nothrow_t&) noexcept { return CountedAllocation(cb, a); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }

namespace {

class RealTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(SetUpFyndelProcess(&error)) << error;
    ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
  }
  void TearDown() override {
    engine.Release();
    TearDownFyndelProcess();
  }
  CSimAudioEngine engine;
};

// The first run of at least one engine block of exact zeros, in frames from the start; -1 if none.
long FindMutedBlock(const std::vector<float>& stereo) {
  long run = 0;
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    run = (stereo[2 * i] == 0.0f && stereo[2 * i + 1] == 0.0f) ? run + 1 : 0;
    if (run == 512) return static_cast<long>(i) - 511;
  }
  return -1;
}

}  // namespace

TEST_F(RealTimeTest, SettingChangeSwitchesWithinTheNextBuffersWithoutRealTimeWork) {
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_Surround, 1);
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_BassEnhance, EncodeHeadphoneLevel(1, 4));
  ASSERT_EQ(engine.Lock(6, 2, 48000), S_OK);
  const size_t buffers = 40;
  std::vector<float> in = MakeSine(480 * buffers, 6, 0.3f), out(480 * buffers * 2);
  engine.Process(in.data(), out.data(), buffers);
  // Past the engine's one block of latency the sound never stops.
  ASSERT_EQ(FindMutedBlock(std::vector<float>(out.begin() + 2 * 1024, out.end())), -1);

  // Effect off while the stream runs: fade-out, one muted block, fade-in, within a few buffers.
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_Surround, 0);
  SimWaitForNotifications();
  engine.Process(in.data(), out.data(), 6);
  long muted = FindMutedBlock(std::vector<float>(out.begin(), out.begin() + 480 * 6 * 2));
  EXPECT_GE(muted, 0);
  EXPECT_LT(muted, 480 * 6 - 512);
  // The fade-out ahead of it has no step: neighbouring samples stay close.
  for (long i = 1; i < muted; ++i) ASSERT_LT(std::fabs(out[2 * i] - out[2 * i - 2]), 0.25f) << i;

  tThreadCounts rt = engine.RealTimeCounts();
  EXPECT_EQ(rt.nAllocations, 0u);
  EXPECT_EQ(rt.nLocks, 0u);
  EXPECT_EQ(rt.nFileOperations, 0u);
}

TEST_F(RealTimeTest, NotificationThreadHammersTheKeysWhileAudioRuns) {
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const PROPERTYKEY* keys[] = {&PKEY_Headphone_Surround, &PKEY_Headphone_BassEnhance, &PKEY_Headphone_VoiceClarity,
                                 &PKEY_Headphone_Upmix, &PKEY_Headphone_SurroundOption, &PKEY_Headphone_Reserved2};
    for (DWORD i = 0; !stop.load(); ++i) WriteFx(kHeadsetEndpoint, *keys[i % 6], (i * 2654435761u) & 0x1FFF);
  });
  std::vector<float> in = MakeSine(480 * 20, 2, 0.5f), out(480 * 20 * 2);
  for (int round = 0; round < 15; ++round) {
    engine.Process(nullptr, nullptr, 2, BUFFER_SILENT);  // the silent reset runs there too
    engine.Process(in.data(), out.data(), 20);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
  }
  stop = true;
  writer.join();
  tThreadCounts rt = engine.RealTimeCounts();
  EXPECT_EQ(rt.nAllocations, 0u);
  EXPECT_EQ(rt.nLocks, 0u);
  EXPECT_EQ(rt.nFileOperations, 0u);
}
