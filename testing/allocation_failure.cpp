#include "testing/allocation_failure.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// glibc's own allocator under its exported second names; free stays glibc's, so what these hand
// out is freed as any other block.
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t alignment, size_t n);
}

namespace {

#ifdef ALLOCATION_FAILURE_PRELOAD
// The whole program after main begins, every thread.
std::atomic<bool> g_bArmed{false};
std::atomic<int64_t> g_nFailAt{-1};
std::atomic<uint64_t> g_nCounted{0};

bool CountAndFail() {
  if (!g_bArmed.load(std::memory_order_relaxed)) return false;
  const uint64_t n = g_nCounted.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int64_t>(n) == g_nFailAt.load(std::memory_order_relaxed);
}
#else
// One thread, while armed. Plain thread-locals of the program: reaching them allocates nothing.
__thread bool t_bArmed = false;
__thread int64_t t_nFailAt = -1;
__thread uint64_t t_nCounted = 0;
__thread bool t_bFailed = false;

bool CountAndFail() {
  if (!t_bArmed) return false;
  if (static_cast<int64_t>(t_nCounted++) != t_nFailAt) return false;
  t_bFailed = true;
  return true;
}
#endif

void* Failed() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

#ifndef ALLOCATION_FAILURE_PRELOAD
void ArmAllocationFailure(int64_t nFailAt) {
  t_nFailAt = nFailAt;
  t_nCounted = 0;
  t_bFailed = false;
  t_bArmed = true;
}

tAllocationCount DisarmAllocationFailure() {
  t_bArmed = false;
  tAllocationCount seen;
  seen.nCounted = t_nCounted;
  seen.bFailed = t_bFailed;
  return seen;
}
#endif

extern "C" {

void* malloc(size_t n) { return CountAndFail() ? Failed() : __libc_malloc(n); }

void* calloc(size_t count, size_t n) { return CountAndFail() ? Failed() : __libc_calloc(count, n); }

void* realloc(void* p, size_t n) {
  // A block given back (realloc to 0) allocates nothing.
  if (p != nullptr && n == 0) return __libc_realloc(p, n);
  return CountAndFail() ? Failed() : __libc_realloc(p, n);
}

void* memalign(size_t alignment, size_t n) { return CountAndFail() ? Failed() : __libc_memalign(alignment, n); }

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** pp, size_t alignment, size_t n) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *pp = p;
  return 0;
}

void* valloc(size_t n) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n); }

}  // extern "C"

#ifdef ALLOCATION_FAILURE_PRELOAD
#include <dlfcn.h>

namespace {

using tMain = int (*)(int, char**, char**);
tMain g_pfnMain = nullptr;
const char* g_pszCountFile = nullptr;

// Written without allocating, as the program ends.
void WriteCount() {
  if (g_pszCountFile == nullptr) return;
  g_bArmed.store(false);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(g_nCounted.load()));
  const int fd = open(g_pszCountFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0 && write(fd, text, static_cast<size_t>(n)) != n) {
    close(fd);
    return;
  }
  close(fd);
}

int ArmedMain(int argc, char** argv, char** envp) {
  const char* pszFailAt = std::getenv("ALLOCATION_FAIL_AT");
  g_pszCountFile = std::getenv("ALLOCATION_COUNT_FILE");
  if (pszFailAt != nullptr) g_nFailAt.store(std::strtoll(pszFailAt, nullptr, 10));
  if (g_pszCountFile != nullptr) std::atexit(WriteCount);
  g_bArmed.store(true);
  return g_pfnMain(argc, argv, envp);
}

}  // namespace

// Arms the counting as the program's main begins: the C runtime's start calls main through here.
extern "C" int __libc_start_main(tMain pfnMain, int argc, char** argv, void (*pfnInit)(), void (*pfnFini)(),
                                 void (*pfnRtldFini)(), void* pStackEnd) {
  using tStart = int (*)(tMain, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto pfnStart = reinterpret_cast<tStart>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_pfnMain = pfnMain;
  return pfnStart(ArmedMain, argc, argv, pfnInit, pfnFini, pfnRtldFini, pStackEnd);
}
#endif
