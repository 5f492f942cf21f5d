// The interrupt request level of the running code and each thread's count of disabled kernel
// APCs, as far as the calls the driver makes depend on them. What the real kernel punishes with a
// crash or a hang stops the process here, with the rule it broke:
// - IRQL_NOT_LESS_OR_EQUAL: a routine called above the highest level it may run at (paged pool,
//   probes and waits with a timeout at APC_LEVEL at most; non-paged pool, events and request
//   dispatch at DISPATCH_LEVEL at most; the registry routines at PASSIVE_LEVEL only);
// - IRQL_NOT_GREATER_OR_EQUAL: KeRaiseIrql to a lower level, KeLowerIrql to a higher one;
// - APC_INDEX_MISMATCH: a critical region left more often than entered, or a request that comes
//   back to its sender at another level or with another count than it was sent with;
// - the fast mutex rules, in sync.cpp.
// Threads start at PASSIVE_LEVEL with kernel APCs enabled, as a user's thread entering the
// kernel and the plug-and-play manager's worker do.
#include <cstdio>

#include "platform/kernel/sim_internal.h"

namespace {

thread_local tSimThreadState t_state;

[[noreturn]] void Stop(const char* rule, const char* what, KIRQL irql) {
  char text[256];
  std::snprintf(text, sizeof text, "%s: %s at IRQL %d", rule, what, irql);
  SimBugCheck(text);
}

}  // namespace

tSimThreadState SimThreadState() { return t_state; }

void SimRequireIrql(KIRQL maxIrql, const char* what) {
  if (t_state.irql > maxIrql) Stop("IRQL_NOT_LESS_OR_EQUAL", what, t_state.irql);
}

void SimCheckReturnedState(const tSimThreadState& before, const char* what) {
  if (t_state.irql != before.irql || t_state.nApcDisable != before.nApcDisable) {
    char text[256];
    std::snprintf(text, sizeof text, "APC_INDEX_MISMATCH: %s came back at IRQL %d with %d disabling(s) of APCs, "
                  "sent at IRQL %d with %d", what, t_state.irql, t_state.nApcDisable, before.irql, before.nApcDisable);
    SimBugCheck(text);
  }
}

KIRQL KeGetCurrentIrql() { return t_state.irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < t_state.irql) Stop("IRQL_NOT_GREATER_OR_EQUAL", "KeRaiseIrql to a lower level", t_state.irql);
  *oldIrql = t_state.irql;
  t_state.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > t_state.irql) Stop("IRQL_NOT_GREATER_OR_EQUAL", "KeLowerIrql to a higher level", t_state.irql);
  t_state.irql = newIrql;
}

void KeEnterCriticalRegion() { t_state.nApcDisable++; }

void KeLeaveCriticalRegion() {
  if (t_state.nApcDisable == 0) Stop("APC_INDEX_MISMATCH", "KeLeaveCriticalRegion outside a critical region", t_state.irql);
  t_state.nApcDisable--;
}

BOOLEAN KeAreApcsDisabled() { return t_state.irql >= APC_LEVEL || t_state.nApcDisable > 0; }
