// The frame a caller of the product gives each call in the allocation-failure tests: nothing
// thrown passes it. An exception that reaches it would have left a C export, a COM method, a
// window or dialog procedure or a program's start, and ended the process there; it is recorded
// as a test failure and counted, so a test can report how many of its runs would have ended so.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "testing/allocation_failure.h"

// What one armed call saw: the allocations counted, whether the one to fail was reached, and
// whether something escaped.
struct tArmedCall {
  tAllocationCount armed;
  bool bEscaped = false;
};

// Runs call() with the calling thread's allocation numbered nFailAt failing (-1: none fails).
// An escape is a test failure naming pszWhat.
template <class F>
tArmedCall CallArmed(const char* pszWhat, int64_t nFailAt, F&& call) {
  tArmedCall result;
  std::string escaped;
  try {
    CAllocationFailure failure(nFailAt);
    call();
    result.armed = failure.Disarm();
    return result;
  } catch (const std::exception& ex) {
    escaped = std::string(typeid(ex).name()) + " (" + ex.what() + ")";
  } catch (...) {
    escaped = "an exception of unknown type";
  }
  result.bEscaped = true;
  ADD_FAILURE() << pszWhat << " let " << escaped << " escape at allocation " << nFailAt;
  return result;
}
