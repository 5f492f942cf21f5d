/*
 * Tests the simulated pool allocator: tags that read as their characters in memory, per-tag counts
 * of outstanding blocks, bytes and frees, alignment, refusal and counting of bad frees, and
 * failures injected for one tag. Counts are checked as differences from a snapshot taken at the
 * start of the test.
 */
#include <gtest/gtest.h>

#include "platform/kernel/pool.h"
#include "platform/kernel/sim.h"

namespace {

constexpr ULONG kTag = MakePoolTag("TFil");

TEST(Pool, TagReadsAsItsCharactersInMemory) {
  ULONG tag = kTag;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), "TFil");
}

TEST(Pool, CountsPerTagAndCatchesDoubleFrees) {
  tSimPoolCounts before = SimPoolCounts(kTag);
  uint64_t errors = SimPoolErrors();
  void* a = ExAllocatePoolWithTag(NonPagedPool, 100, kTag);
  void* b = ExAllocatePoolWithTag(NonPagedPool, 28, kTag);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Small blocks are expected on 16-byte boundaries.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  void* page = ExAllocatePoolWithTag(NonPagedPool, 4096, kTag);  // a page or more: on a page
  EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
  ExFreePoolWithTag(page, kTag);
  // The page block is already freed, so only a and b remain outstanding: 100 + 28 = 128 bytes.
  EXPECT_EQ(SimPoolCounts(kTag).nOutstanding, before.nOutstanding + 2);
  EXPECT_EQ(SimPoolCounts(kTag).cbOutstanding, before.cbOutstanding + 128);
  ExFreePoolWithTag(a, kTag);
  ExFreePool(b);
  EXPECT_EQ(SimPoolCounts(kTag).nOutstanding, before.nOutstanding);
  EXPECT_EQ(SimPoolErrors(), errors);

  void* c = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  ExFreePoolWithTag(c, MakePoolTag("QeRZ"));  // wrong tag: refused and counted
  EXPECT_EQ(SimPoolErrors(), errors + 1);
  ExFreePoolWithTag(c, kTag);
  EXPECT_EQ(SimPoolCounts(kTag).nOutstanding, before.nOutstanding);
  ExFreePoolWithTag(c, kTag);  // a double free: refused and counted, freed memory untouched
  // The block a was freed above, so this is a second double free, making three errors with the
  // wrong tag and the free of c.
  ExFreePool(a);
  EXPECT_EQ(SimPoolErrors(), errors + 3);
  EXPECT_EQ(SimPoolCounts(kTag).nOutstanding, before.nOutstanding);
  // Only accepted frees count: page, a, b and c make four.
  EXPECT_EQ(SimPoolCounts(kTag).nFrees, before.nFrees + 4);
}

TEST(Pool, InjectedFailuresHitOnlyTheirTag) {
  // As the checks below show, these arguments make the second kTag allocation fail while the
  // first, the third and the other tag's succeed.
  SimPoolFailAllocations(kTag, 1, 1);
  void* other = ExAllocatePoolWithTag(NonPagedPool, 8, MakePoolTag("QeRZ"));
  void* first = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  void* second = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  void* third = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  EXPECT_NE(other, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  ExFreePool(other);
  ExFreePool(first);
  ExFreePool(third);
}

}  // namespace
