// The frame a caller of the product gives each call in the allocation-failure tests: nothing
// thrown passes it. An exception that reaches it would have left a C export, a COM method, a
// window or dialog procedure or a program's start, and ended the process there; the frame says
// what it was, so a test can fail on it and count how many of its runs would have ended so.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

#include "testing/allocation_failure.h"

// What one armed call saw: the allocations counted and whether the one to fail was reached (also
// when something escaped), and what escaped, if anything.
struct tArmedCall {
  tAllocationCount armed;
  std::string escaped;  // the exception's type and message; empty when nothing escaped
  bool Escaped() const { return !escaped.empty(); }
};

// Runs call() with the calling thread's allocation numbered nFailAt failing (-1: none fails, the
// allocations are counted) and lets nothing thrown pass. The caller decides what an escape means.
template <class F>
tArmedCall CallArmed(int64_t nFailAt, F&& call) {
  tArmedCall result;
  CAllocationFailure failure(nFailAt);
  try {
    call();
  } catch (const std::exception& ex) {
    failure.Disarm();  // naming the escape allocates
    result.escaped = std::string(typeid(ex).name()) + " (" + ex.what() + ")";
  } catch (...) {
    failure.Disarm();
    result.escaped = "an exception of unknown type";
  }
  result.armed = failure.Disarm();
  return result;
}

// The same, an escape being a test failure naming pszWhat.
template <class F>
tArmedCall CallArmed(const char* pszWhat, int64_t nFailAt, F&& call) {
  tArmedCall result = CallArmed(nFailAt, std::forward<F>(call));
  if (result.Escaped()) {
    ADD_FAILURE() << pszWhat << " let " << result.escaped << " escape"
                  << (nFailAt >= 0 ? " at allocation " + std::to_string(nFailAt) : std::string());
  }
  return result;
}
