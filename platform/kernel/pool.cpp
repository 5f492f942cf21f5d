#include "platform/kernel/pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim.h"
#include "platform/kernel/sim_internal.h"

namespace {

// Every block carries a header with its tag and size, for the checks and counts of a free.
struct alignas(16) tPoolHeader {
  ULONG ulTag;
  POOL_TYPE poolType;
  SIZE_T cbSize;
};
static_assert(sizeof(tPoolHeader) == 16);

// As the kernel's pool aligns blocks: a page or more starts on a page, anything smaller on 16
// bytes. The header sits just below the block, in the alignment's worth of bytes before it.
constexpr SIZE_T kPageSize = 4096;
SIZE_T AlignmentOf(SIZE_T cb) { return cb >= kPageSize ? kPageSize : sizeof(tPoolHeader); }

struct tPoolBook {
  std::mutex lock;
  std::unordered_set<const void*> live;  // blocks handed out and not freed yet
  std::map<ULONG, tSimPoolCounts> byTag;
  tSimPoolCounts total;
  uint64_t nErrors = 0;
  int64_t nFailAfter = -1;  // allocations left before the injected failures start; -1 none
  int64_t nFailCount = 0;
  ULONG ulFailTag = 0;      // 0 means any tag
  tSimPoolFailure made;
};

tPoolBook& Book() {
  static CLasting<tPoolBook> book;
  return *book;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  SimRequireIrql(poolType == PagedPool ? APC_LEVEL : DISPATCH_LEVEL,
                 poolType == PagedPool ? "ExAllocatePoolWithTag from paged pool" : "ExAllocatePoolWithTag");
  tPoolBook& book = Book();
  {
    std::lock_guard<std::mutex> hold(book.lock);
    if (book.nFailCount > 0 && (book.ulFailTag == 0 || book.ulFailTag == tag)) {
      if (book.nFailAfter > 0) {
        --book.nFailAfter;
      } else {
        --book.nFailCount;
        book.made = tSimPoolFailure{book.made.nMade + 1, tag, numberOfBytes};
        return nullptr;
      }
    }
  }
  if (numberOfBytes == 0) numberOfBytes = 1;
  const SIZE_T alignment = AlignmentOf(numberOfBytes);
  void* raw = nullptr;
  if (posix_memalign(&raw, alignment, alignment + numberOfBytes) != 0) return nullptr;
  auto* header = reinterpret_cast<tPoolHeader*>(static_cast<uint8_t*>(raw) + alignment) - 1;
  header->ulTag = tag;
  header->poolType = poolType;
  header->cbSize = numberOfBytes;
  // Fresh pool holds garbage; never zero, so that code relying on zeroed memory shows.
  std::memset(header + 1, 0xCD, numberOfBytes);
  std::lock_guard<std::mutex> hold(book.lock);
  // The book-keeping needs memory too; without it the pool has none to give either.
  tSimPoolCounts* tagCounts = ReturnOnOutOfMemory<tSimPoolCounts*>(nullptr, [&] {
    tSimPoolCounts* counts = &book.byTag[tag];
    book.live.insert(header + 1);
    return counts;
  });
  if (tagCounts == nullptr) {
    std::free(raw);
    return nullptr;
  }
  for (tSimPoolCounts* counts : {tagCounts, &book.total}) {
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
  // A block that is not live (freed already, or never pool) is not read at all.
  auto live = book.live.find(p);
  if (live == book.live.end() || (checkTag && header->ulTag != tag)) {
    book.nErrors++;  // a double free or a wrong tag; the block is left alone
    return;
  }
  SimRequireIrql(header->poolType == PagedPool ? APC_LEVEL : DISPATCH_LEVEL, "ExFreePool");
  book.live.erase(live);
  for (tSimPoolCounts* counts : {&book.byTag[header->ulTag], &book.total}) {
    counts->nFrees++;
    counts->nOutstanding--;
    counts->cbOutstanding -= header->cbSize;
  }
  std::free(reinterpret_cast<uint8_t*>(p) - AlignmentOf(header->cbSize));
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
  book.made = tSimPoolFailure{};
}

tSimPoolFailure SimPoolLastFailure() {
  tPoolBook& book = Book();
  std::lock_guard<std::mutex> hold(book.lock);
  return book.made;
}

int64_t SimPoolPendingFailures() {
  tPoolBook& book = Book();
  std::lock_guard<std::mutex> hold(book.lock);
  return book.nFailCount;
}
