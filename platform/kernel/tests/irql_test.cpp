// The level and APC model of the simulated kernel: each rule the real kernel enforces by crashing
// or hanging stops the process here, with the rule's name.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/kernel/tests/test_device.h"
#include "platform/registry/rtl_registry.h"
#include "platform/registry/sim.h"

namespace {

// Runs f at the given level and lowers again.
void AtIrql(KIRQL irql, const std::function<void()>& f) {
  KIRQL old;
  // old receives the previous level, which the lowering below restores.
  KeRaiseIrql(irql, &old);
  f();
  KeLowerIrql(old);
}

TEST(Irql, FastMutexesKeepApcsAway) {
  FAST_MUTEX mutex;
  ExInitializeFastMutex(&mutex);
  ExAcquireFastMutex(&mutex);
  // The acquire raises to APC_LEVEL and keeps the earlier level in the mutex, which the release
  // lowers back to.
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  ExReleaseFastMutex(&mutex);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // The unsafe pair inside a critical region, or at APC_LEVEL, leaves the level alone.
  KeEnterCriticalRegion();
  // The critical region raises the thread's count of disabled kernel APCs, which is what the
  // unsafe acquire checks at PASSIVE_LEVEL.
  EXPECT_TRUE(KeAreApcsDisabled());
  ExAcquireFastMutexUnsafe(&mutex);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ExReleaseFastMutexUnsafe(&mutex);
  KeLeaveCriticalRegion();
  EXPECT_FALSE(KeAreApcsDisabled());
  // At APC_LEVEL kernel APCs are already kept away, so the unsafe pair passes without a critical
  // region.
  AtIrql(APC_LEVEL, [&] {
    ExAcquireFastMutexUnsafe(&mutex);
    ExReleaseFastMutexUnsafe(&mutex);
  });
  // Non-paged pool and events serve at DISPATCH_LEVEL.
  AtIrql(DISPATCH_LEVEL, [] {
    void* p = ExAllocatePoolWithTag(NonPagedPool, 16, MakePoolTag("Test"));
    EXPECT_NE(p, nullptr);
    ExFreePoolWithTag(p, MakePoolTag("Test"));
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeSetEvent(&event, 0, FALSE);
    // A zero timeout is allowed up to DISPATCH_LEVEL. The notification event is already set, so
    // the wait returns STATUS_SUCCESS rather than STATUS_TIMEOUT.
    const LONGLONG zero = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  });
}

// A driver whose control requests leave a critical region entered.
NTSTATUS LeavesApcsDisabled(PDEVICE_OBJECT, PIRP irp) {
  // The region is never left, so the thread returns from the request with one disabling still
  // counted.
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) KeEnterCriticalRegion();
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

void RequestThatLeavesApcsDisabled() {
  CTestDevice device(u"ApcTest", LeavesApcsDisabled);
  DWORD returned;
  // The result is not read because the process is expected to stop inside the call.
  DeviceIoControl(device.handle, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0,
                  nullptr, 0, &returned, nullptr);
}

TEST(Irql, BrokenRulesStopTheMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Starts from an empty simulated registry so that the registry cases below reach the level
  // check.
  SimRegistryReset();
  static FAST_MUTEX mutex;
  ExInitializeFastMutex(&mutex);
  const WCHAR* kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
  struct {
    const char* what;
    std::function<void()> f;
    const char* message;
  } cases[] = {
      {"paged pool at DISPATCH_LEVEL",
       [] { AtIrql(DISPATCH_LEVEL, [] { ExAllocatePoolWithTag(PagedPool, 16, MakePoolTag("Test")); }); },
       "IRQL_NOT_LESS_OR_EQUAL: ExAllocatePoolWithTag from paged pool at IRQL 2"},
      {"registry at APC_LEVEL",
       [&] {
         AtIrql(APC_LEVEL, [&] {
           DWORD v = 1;
           // Registry writes need PASSIVE_LEVEL, and APC_LEVEL shows as IRQL 1 in the message.
           RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kServiceKey, u"v", REG_DWORD, &v, sizeof v);
         });
       },
       "IRQL_NOT_LESS_OR_EQUAL: RtlWriteRegistryValue at IRQL 1"},
      {"registry under a fast mutex",
       [&] {
         // Acquiring the fast mutex raises to APC_LEVEL, so the query fails the same level rule
         // without an explicit raise.
         ExAcquireFastMutex(&mutex);
         DWORD v = 0;
         RTL_QUERY_REGISTRY_TABLE table[2] = {};
         table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
         table[0].Name = const_cast<PWSTR>(u"v");
         table[0].EntryContext = &v;
         RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kServiceKey, table, nullptr, nullptr);
       },
       "IRQL_NOT_LESS_OR_EQUAL: RtlQueryRegistryValues at IRQL 1"},
      {"a wait at DISPATCH_LEVEL",
       [] {
         AtIrql(DISPATCH_LEVEL, [] {
           KEVENT event;
           KeInitializeEvent(&event, NotificationEvent, TRUE);
           // A wait with no timeout is allowed only up to APC_LEVEL. The message carries the fixed
           // label that the wait passes for both of its cases.
           KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
         });
       },
       "IRQL_NOT_LESS_OR_EQUAL: KeWaitForSingleObject with a timeout at IRQL 2"},
      {"unsafe acquire with APCs enabled", [&] { ExAcquireFastMutexUnsafe(&mutex); },
       "ExAcquireFastMutexUnsafe at PASSIVE_LEVEL outside a critical region"},
      {"a fast mutex acquired twice",
       [&] {
         ExAcquireFastMutex(&mutex);
         // The first acquire already raised to APC_LEVEL, so the second passes the level check and
         // finds the thread as owner.
         ExAcquireFastMutex(&mutex);
       },
       "acquired a fast mutex it owns: deadlock"},
      {"a fast mutex released by another thread",
       [&] {
         ExAcquireFastMutex(&mutex);
         // The new thread's thread-local identity differs from the owner's, which the release
         // rejects.
         std::thread([&] { AtIrql(APC_LEVEL, [&] { ExReleaseFastMutexUnsafe(&mutex); }); }).join();
       },
       "released by a thread that does not own it"},
      {"a critical region left twice",
       [] {
         KeEnterCriticalRegion();
         KeLeaveCriticalRegion();
         // The count of disabled APCs is back to zero, so this leave has no region to end.
         KeLeaveCriticalRegion();
       },
       "APC_INDEX_MISMATCH: KeLeaveCriticalRegion outside a critical region"},
      {"a request back with APCs disabled", RequestThatLeavesApcsDisabled,
       "APC_INDEX_MISMATCH: a request came back at IRQL 0 with 1 disabling"},
      {"lowering to a higher level", [] { KeLowerIrql(APC_LEVEL); }, "IRQL_NOT_GREATER_OR_EQUAL"},
  };
  // Each case runs in its own death test, and the label names the case whose message did not
  // appear.
  for (const auto& c : cases) EXPECT_DEATH(c.f(), c.message) << c.what;
}

}  // namespace
