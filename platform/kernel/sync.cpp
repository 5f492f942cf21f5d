// Events, fast mutexes and remove locks. Every wait goes through one dispatcher lock, so a waiter
// cannot return (and free its event) while the thread that signalled is still touching it.
//
// Fast mutexes as the kernel has them: ExAcquireFastMutex raises to APC_LEVEL until the release.
// ExAcquireFastMutexUnsafe leaves the level alone, so its caller must already keep kernel APCs
// away (APC_LEVEL, or a critical region): a suspend APC delivered to the owner would otherwise
// stop every other thread that waits for the mutex. Acquiring a fast mutex the thread already
// owns deadlocks it, and only the owner releases. Each broken rule stops the machine.
#include <condition_variable>
#include <mutex>

#include "platform/base/lasting.h"
#include "platform/kernel/sim.h"
#include "platform/kernel/sim_internal.h"

namespace {

struct tDispatcher {
  std::mutex lock;
  std::condition_variable changed;
};

std::atomic<uint64_t> g_nFastMutexAcquisitions{0};

tDispatcher& Dispatcher() {
  static CLasting<tDispatcher> dispatcher;
  return *dispatcher;
}

}  // namespace

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> hold(Dispatcher().lock);
  event->lSignaled = state ? 1 : 0;
  event->bAutoReset = type == SynchronizationEvent ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
  SimRequireIrql(DISPATCH_LEVEL, "KeSetEvent");
  tDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  LONG previous = event->lSignaled;
  event->lSignaled = 1;
  d.changed.notify_all();
  return previous;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, const LONGLONG* pTimeout) {
  SimRequireIrql(pTimeout != nullptr && *pTimeout == 0 ? DISPATCH_LEVEL : APC_LEVEL,
                 "KeWaitForSingleObject with a timeout");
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
  mutex->pOwner = nullptr;
}

uint64_t SimFastMutexAcquisitions() { return g_nFastMutexAcquisitions.load(); }

namespace {

thread_local char t_self;  // a thread's identity as a mutex owner

void TakeFastMutex(PFAST_MUTEX mutex) {
  g_nFastMutexAcquisitions++;
  tDispatcher& d = Dispatcher();
  std::unique_lock<std::mutex> hold(d.lock);
  if (mutex->lOwned != 0 && mutex->pOwner == &t_self) SimBugCheck("a thread acquired a fast mutex it owns: deadlock");
  d.changed.wait(hold, [mutex] { return mutex->lOwned == 0; });
  mutex->lOwned = 1;
  mutex->pOwner = &t_self;
}

void GiveFastMutex(PFAST_MUTEX mutex) {
  tDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  if (mutex->lOwned == 0 || mutex->pOwner != &t_self) SimBugCheck("a fast mutex released by a thread that does not own it");
  mutex->lOwned = 0;
  mutex->pOwner = nullptr;
  d.changed.notify_all();
}

}  // namespace

void ExAcquireFastMutexUnsafe(PFAST_MUTEX mutex) {
  SimRequireIrql(APC_LEVEL, "ExAcquireFastMutexUnsafe");
  if (!KeAreApcsDisabled()) {
    SimBugCheck("ExAcquireFastMutexUnsafe at PASSIVE_LEVEL outside a critical region: a suspended owner would "
                "stop every waiter");
  }
  TakeFastMutex(mutex);
}

void ExReleaseFastMutexUnsafe(PFAST_MUTEX mutex) { GiveFastMutex(mutex); }

void ExAcquireFastMutex(PFAST_MUTEX mutex) {
  SimRequireIrql(APC_LEVEL, "ExAcquireFastMutex");
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  TakeFastMutex(mutex);
  mutex->OldIrql = old;
}

void ExReleaseFastMutex(PFAST_MUTEX mutex) {
  if (KeGetCurrentIrql() != APC_LEVEL) SimBugCheck("ExReleaseFastMutex below APC_LEVEL: the level was lowered under it");
  KIRQL old = mutex->OldIrql;
  GiveFastMutex(mutex);
  KeLowerIrql(old);
}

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
