// Runs a call once for each heap allocation it makes, that allocation failing
// (allocation_failure.h), and checks what each run left. For tests of code that must meet memory
// running out without throwing: link the library allocation_failure and label the program
// not_under_sanitizers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "testing/escape_frame.h"

// For n = 0, 1, ...: prepare() unarmed, call() with its n-th allocation failing, then
// check(bFailed) unarmed, until a run in which no allocation failed (bFailed false: the call's
// success). An exception that leaves the call fails the test. Returns the allocations the call
// makes.
template <class Prepare, class Call, class Check>
uint64_t FailEachAllocation(Prepare&& prepare, Call&& call, Check&& check) {
  constexpr int64_t kMost = 100000;  // a call that never stops allocating is a fault of its own
  for (int64_t n = 0; n < kMost; ++n) {
    prepare();
    const tArmedCall run = CallArmed(n, call);
    const bool bFailed = run.armed.bFailed;
    SCOPED_TRACE(::testing::Message() << "allocation " << n << (bFailed ? " failed" : " not reached"));
    EXPECT_FALSE(run.Escaped()) << "the call let " << run.escaped << " escape";
    check(bFailed);
    if (!bFailed || ::testing::Test::HasFatalFailure()) return static_cast<uint64_t>(n);
  }
  ADD_FAILURE() << "the call made more than " << kMost << " allocations";
  return kMost;
}
