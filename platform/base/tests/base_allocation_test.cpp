// Memory that runs out inside the base area's calls. Those that cannot fail on Windows (critical
// sections, the string-safe formatting, debug output, closing a handle) allocate nothing or absorb
// the failure; the others answer as Windows does and keep nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include <strsafe.h>
#include <synchapi.h>
#include "platform/base/critical_section.h"
#include "platform/base/crt_file.h"
#include "platform/base/debug_output.h"
#include "platform/base/environment.h"
#include "platform/base/paths.h"
#include "platform/base/shared_section.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"
#include "testing/fail_each_allocation.h"

namespace {

// What the real-time path and every caller may rely on: these allocate nothing at all.
TEST(BaseOutOfMemory, CallsThatCannotFailAllocateNothing) {
  WCHAR text[64];
  WCHAR small[8];
  CRITICAL_SECTION section;
  CAllocationFailure failure(0);
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  const HRESULT printed = StringCchPrintfW(text, 64, u"EQ_%s_%d_%s|%-6hs|%5.2f|%llx|%ls", u"L", 3, u"bEnable", "ab", 1.5, 0x1234ull, u"w");
  const HRESULT truncated = StringCchPrintfW(small, 8, u"%s%s", u"SYSTEM\\", u"CurrentControlSet");
  const HRESULT copied = StringCchCopyW(small, 8, u"abc");
  const tAllocationCount seen = failure.Disarm();
  EXPECT_EQ(seen.nCounted, 0u);
  EXPECT_EQ(printed, S_OK);
  EXPECT_EQ(Utf8FromWide(text), "EQ_L_3_bEnable|ab    | 1.50|1234|w");
  EXPECT_EQ(truncated, STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(copied, S_OK);
}

// Debug output never fails: a text that cannot be kept is lost, as with no debugger listening.
TEST(BaseOutOfMemory, DebugOutputIsKeptOrLostWhole) {
  const struct {
    const char* pszName;
    void (*write)();
  } calls[] = {
      {"OutputDebugStringA", [] { OutputDebugStringA("DOUTGFX:Initialize\n"); }},
      {"OutputDebugStringW", [] { OutputDebugStringW(u"DOUTGFX:Initialize\n"); }},
      {"DbgPrint", [] { DbgPrint("DOUTGFX:%s\n", "Initialize"); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.pszName);
    FailEachAllocation([] { SimTakeDebugOutput(); }, c.write, [](bool bFailed) {
      const std::vector<std::string> kept = SimTakeDebugOutput();
      if (bFailed) {
        EXPECT_TRUE(kept.empty() || kept == std::vector<std::string>{"DOUTGFX:Initialize\n"});
      } else {
        EXPECT_EQ(kept, std::vector<std::string>{"DOUTGFX:Initialize\n"});
      }
    });
  }
}

TEST(BaseOutOfMemory, ExpandEnvironmentStringsAnswersZeroWithTheError) {
  ASSERT_EQ(setenv("SIM_OOM_DIR", "D:\\dumps", 1), 0);
  WCHAR out[64];
  DWORD n = 0;
  FailEachAllocation([&] { std::fill(std::begin(out), std::end(out), u'#'); },
                     [&] { n = ExpandEnvironmentStringsW(u"%SIM_OOM_DIR%\\a.wav", out, 64); },
                     [&](bool bFailed) {
                       if (bFailed) {
                         EXPECT_EQ(n, 0u);
                         EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
                         EXPECT_EQ(out[0], u'#') << "the destination was written";
                       } else {
                         EXPECT_EQ(n, 15u);
                         EXPECT_EQ(WideString(out), u"D:\\dumps\\a.wav");
                       }
                     });
  unsetenv("SIM_OOM_DIR");
}

TEST(BaseOutOfMemory, FileOpenAnswersEnomem) {
  const std::string path = testing::TempDir() + "oom_" + std::to_string(getpid()) + ".pcm";
  const WideString wide = WindowsPathFromUnix(path);
  FILE* file = nullptr;
  errno_t error = 0;
  FailEachAllocation([] {}, [&] { error = _wfopen_s(&file, wide.c_str(), u"wb"); }, [&](bool bFailed) {
    EXPECT_EQ(error, bFailed ? ENOMEM : 0);
    EXPECT_EQ(file != nullptr, !bFailed);
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  });
  std::remove(path.c_str());
}

// A named mutex that cannot be made for lack of memory holds nothing: the next one made is new.
TEST(BaseOutOfMemory, NamedMutexAnswersNullAndHoldsNothing) {
  SimSetSharedSectionScope(("oom" + std::to_string(getpid())).c_str());
  const size_t nHandles = SimOpenHandleCount();
  HANDLE mutex = nullptr;
  FailEachAllocation([] {}, [&] { mutex = CreateMutexW(nullptr, FALSE, u"Local\\OstrakOnce"); }, [&](bool bFailed) {
    if (bFailed) {
      EXPECT_EQ(mutex, nullptr);
      EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
      EXPECT_EQ(SimOpenHandleCount(), nHandles);
    } else {
      ASSERT_NE(mutex, nullptr);
      EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS}) << "a failed creation left the name held";
    }
  });
  // Closing cannot fail.
  FailEachAllocation([] {}, [&] { EXPECT_EQ(CloseHandle(mutex), TRUE); }, [](bool) {});
  EXPECT_EQ(SimOpenHandleCount(), nHandles);
}

TEST(BaseOutOfMemory, SharedSectionThatCannotBeMappedIsNull) {
  SimSetSharedSectionScope(("oom" + std::to_string(getpid())).c_str());
  void* section = nullptr;
  FailEachAllocation([] {}, [&] { section = MapSharedSection("Oom", "sharedOb", 4); },
                     [&](bool bFailed) { EXPECT_EQ(section != nullptr, !bFailed); });
  SimRemoveSharedSection("Oom", "sharedOb");
}

}  // namespace
