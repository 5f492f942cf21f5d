// A store read without locks by one thread while others write it: every read is a whole value
// that was written, no older than the one read before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"

TEST(PropertyStoreThreads, ReadersSeeWholeValuesWithoutLocks) {
  ASSERT_EQ(SimAddEndpoint(u"{threads}", eRender, nullptr), S_OK);
  IPropertyStore* store = SimEndpointStore(u"{threads}", true);
  const PROPERTYKEY keys[2] = {{{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 0}, {{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 1}};
  PROPVARIANT first;
  PropVariantInit(&first);
  first.vt = VT_UI8;
  for (const PROPERTYKEY& key : keys) store->SetValue(key, first);
  std::atomic<bool> stop{false};
  std::thread writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = std::thread([&, w] {
      PROPVARIANT v;
      PropVariantInit(&v);
      v.vt = VT_UI8;
      for (uint64_t i = 1; !stop.load(); ++i) {
        v.uhVal = i * 0x0000000100000001ull;  // both halves equal: a torn read shows
        store->SetValue(keys[w], v);
      }
    });
  }
  // Reads go on until each key has been seen to change many times, so they did overlap the writes.
  // On a loaded machine the writers may get little time: the reads then go on longer, up to a
  // generous deadline that only a writer that never runs would reach.
  constexpr uint64_t kChangesWanted = 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint64_t last[2] = {0, 0}, changes[2] = {0, 0};
  tThreadCounts before = SimThreadCounts();
  for (uint64_t i = 0; i < 200000 || changes[0] < kChangesWanted || changes[1] < kChangesWanted; ++i) {
    if ((i & 0xFFFF) == 0 && std::chrono::steady_clock::now() > deadline) break;
    const int k = static_cast<int>(i & 1);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(keys[k], &v), S_OK);
    ASSERT_EQ(v.vt, VT_UI8);
    ASSERT_EQ(v.uhVal >> 32, v.uhVal & 0xFFFFFFFFu);
    ASSERT_GE(v.uhVal, last[k]) << "an older value came back";
    if (v.uhVal != last[k]) ++changes[k];
    last[k] = v.uhVal;
  }
  tThreadCounts after = SimThreadCounts();
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_GE(changes[0], kChangesWanted);
  EXPECT_GE(changes[1], kChangesWanted);
  EXPECT_EQ(after.nLocks, before.nLocks);
  EXPECT_EQ(after.nAllocations, before.nAllocations);
  store->Release();
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
}
