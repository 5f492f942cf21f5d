#include "kernel/pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel/sim.h"

namespace {

// Every block carries a header so that a free can check what it is given.
struct alignas(16) tPoolHeader {
  uint64_t qwMagic;
  ULONG ulTag;
  POOL_TYPE poolType;
  SIZE_T cbSize;
};
constexpr uint64_t kLiveMagic = 0x4C4F4F50454B494CULL;  // "LIKEPOOL"
constexpr uint64_t kFreedMagic = 0x44454552464C4F50ULL;

struct tPoolBook {
  std::mutex lock;
  std::map<ULONG, tSimPoolCounts> byTag;
  tSimPoolCounts total;
  uint64_t nErrors = 0;
  int64_t nFailAfter = -1;  // allocations left before the injected failures start; -1 none
  int64_t nFailCount = 0;
  ULONG ulFailTag = 0;      // 0 means any tag
};

tPoolBook& Book() {
  static tPoolBook* book = new tPoolBook;  // outlives every static destructor
  return *book;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  tPoolBook& book = Book();
  {
    std::lock_guard<std::mutex> hold(book.lock);
    if (book.nFailCount > 0 && (book.ulFailTag == 0 || book.ulFailTag == tag)) {
      if (book.nFailAfter > 0) {
        --book.nFailAfter;
      } else {
        --book.nFailCount;
        return nullptr;
      }
    }
  }
  if (numberOfBytes == 0) numberOfBytes = 1;
  auto* header = static_cast<tPoolHeader*>(std::malloc(sizeof(tPoolHeader) + numberOfBytes));
  if (header == nullptr) return nullptr;
  header->qwMagic = kLiveMagic;
  header->ulTag = tag;
  header->poolType = poolType;
  header->cbSize = numberOfBytes;
  // Fresh pool holds garbage; never zero, so that code relying on zeroed memory shows.
  std::memset(header + 1, 0xCD, numberOfBytes);
  std::lock_guard<std::mutex> hold(book.lock);
  for (tSimPoolCounts* counts : {&book.byTag[tag], &book.total}) {
    counts->nAllocations++;
    counts->nOutstanding++;
    counts->cbOutstanding += numberOfBytes;
  }
  return header + 1;
}

static void FreeBlock(PVOID p, bool checkTag, ULONG tag) {
  if (p == nullptr) return;
  tPoolBook& book = Book();
  auto* header = static_cast<tPoolHeader*>(p) - 1;
  std::lock_guard<std::mutex> hold(book.lock);
  if (header->qwMagic != kLiveMagic || (checkTag && header->ulTag != tag)) {
    book.nErrors++;  // a double free or a wrong tag; the block is left alone
    return;
  }
  header->qwMagic = kFreedMagic;
  for (tSimPoolCounts* counts : {&book.byTag[header->ulTag], &book.total}) {
    counts->nFrees++;
    counts->nOutstanding--;
    counts->cbOutstanding -= header->cbSize;
  }
  std::free(header);
}

void ExFreePoolWithTag(PVOID p, ULONG tag) { FreeBlock(p, true, tag); }
void ExFreePool(PVOID p) { FreeBlock(p, false, 0); }

tSimPoolCounts SimPoolCounts(ULONG tag) {
  tPoolBook& book = Book();
  std::lock_guard<std::mutex> hold(book.lock);
  return tag == 0 ? book.total : book.byTag[tag];
}

uint64_t SimPoolErrors() {
  tPoolBook& book = Book();
  std::lock_guard<std::mutex> hold(book.lock);
  return book.nErrors;
}

void SimPoolFailAllocations(ULONG tag, int64_t afterCount, int64_t failCount) {
  tPoolBook& book = Book();
  std::lock_guard<std::mutex> hold(book.lock);
  book.ulFailTag = tag;
  book.nFailAfter = afterCount;
  book.nFailCount = failCount;
}

int64_t SimPoolPendingFailures() {
  tPoolBook& book = Book();
  std::lock_guard<std::mutex> hold(book.lock);
  return book.nFailCount;
}
