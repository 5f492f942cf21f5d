// Events, fast mutexes and remove locks. Every wait goes through one dispatcher lock, so a waiter
// cannot return (and free its event) while the thread that signalled is still touching it.
#include <condition_variable>
#include <mutex>

#include "kernel/sim.h"
#include "kernel/wdm.h"

namespace {

struct tDispatcher {
  std::mutex lock;
  std::condition_variable changed;
};

std::atomic<uint64_t> g_nFastMutexAcquisitions{0};

tDispatcher& Dispatcher() {
  static tDispatcher* dispatcher = new tDispatcher;
  return *dispatcher;
}

}  // namespace

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> hold(Dispatcher().lock);
  event->lSignaled = state ? 1 : 0;
  event->bAutoReset = type == SynchronizationEvent ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
  tDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  LONG previous = event->lSignaled;
  event->lSignaled = 1;
  d.changed.notify_all();
  return previous;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, const LONGLONG* pTimeout) {
  auto* event = static_cast<PKEVENT>(object);
  tDispatcher& d = Dispatcher();
  std::unique_lock<std::mutex> hold(d.lock);
  if (pTimeout != nullptr && *pTimeout == 0 && event->lSignaled == 0) return STATUS_TIMEOUT;
  d.changed.wait(hold, [event] { return event->lSignaled != 0; });
  if (event->bAutoReset) event->lSignaled = 0;
  return STATUS_SUCCESS;
}

void ExInitializeFastMutex(PFAST_MUTEX mutex) {
  std::lock_guard<std::mutex> hold(Dispatcher().lock);
  mutex->lOwned = 0;
}

uint64_t SimFastMutexAcquisitions() { return g_nFastMutexAcquisitions.load(); }

void ExAcquireFastMutexUnsafe(PFAST_MUTEX mutex) {
  g_nFastMutexAcquisitions++;
  tDispatcher& d = Dispatcher();
  std::unique_lock<std::mutex> hold(d.lock);
  d.changed.wait(hold, [mutex] { return mutex->lOwned == 0; });
  mutex->lOwned = 1;
}

void ExReleaseFastMutexUnsafe(PFAST_MUTEX mutex) {
  tDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  mutex->lOwned = 0;
  d.changed.notify_all();
}

void ExAcquireFastMutex(PFAST_MUTEX mutex) { ExAcquireFastMutexUnsafe(mutex); }
void ExReleaseFastMutex(PFAST_MUTEX mutex) { ExReleaseFastMutexUnsafe(mutex); }

// --- Remove locks: a count biased by one until removal begins ---

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG tag, ULONG, ULONG highWatermark, ULONG) {
  lock->bRemoved.store(0);
  lock->lIoCount.store(1);
  lock->ulTag = tag;
  lock->ulHighWatermark = highWatermark;
  KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID, PCSTR, ULONG, ULONG) {
  lock->lIoCount.fetch_add(1);
  if (lock->bRemoved.load() != 0) {
    if (lock->lIoCount.fetch_sub(1) == 1) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
    return STATUS_DELETE_PENDING;
  }
  return STATUS_SUCCESS;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID, ULONG) {
  if (lock->lIoCount.fetch_sub(1) == 1) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
}

void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size) {
  lock->bRemoved.store(1);
  lock->lIoCount.fetch_sub(1);  // the bias
  IoReleaseRemoveLockEx(lock, tag, size);
  KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
