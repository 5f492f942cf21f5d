/*
 * Keeps the process-wide table of simulated HID controllers and the failure injection behind one
 * mutex. Tests add controllers, and the HID calls read the table through SimHidNodes snapshots.
 * SimHidCallFails counts each call kind and fails it on a set turn. Output and input reports are
 * logged for tests to take, and a counter tracks objects still outstanding.
 */
#include "platform/hid/controllers.h"

#include <atomic>
#include <new>

#include "platform/base/lasting.h"
#include "platform/base/wide_string.h"

namespace {

// aFailAfter holds -1 for no injected failure; aCalls counts every call of each kind, failed or
// not.
struct tHidState {
  std::mutex lock;
  std::vector<std::shared_ptr<const tSimHidNode>> nodes;
  unsigned nextInstance = 1;
  int aFailAfter[kSimHidCallKinds];
  uint64_t aCalls[kSimHidCallKinds] = {};
  std::vector<tSimHidReport> reports;
  size_t nObjects = 0;
  tHidState() {
    for (int& n : aFailAfter) n = -1;
  }
};

tHidState& State() {
  static CLasting<tHidState> state;
  return *state;
}

}  // namespace

std::u16string SimHidAddController(const tSimHidController& controller) {
  std::lock_guard<std::mutex> guard(State().lock);
  char text[96];
  std::snprintf(text, sizeof text, "\\\\?\\hid#vid_%04x&pid_%04x#7&%x&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                controller.wVendorId, controller.wProductId, 0x1a2b3c00u + State().nextInstance++);
  // Shared, so a handle opened on the node keeps it after the table drops it.
  auto node = std::make_shared<tSimHidNode>(tSimHidNode{WideFromUtf8(text), controller});
  State().nodes.push_back(node);
  return node->path;
}

void SimHidRemoveAllControllers() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().nodes.clear();
}

std::vector<std::shared_ptr<const tSimHidNode>> SimHidNodes() {
  std::lock_guard<std::mutex> guard(State().lock);
  // A copy taken under the lock; later adds or removals do not change it.
  return State().nodes;
}

// afterCount n lets the next n calls pass and fails the one after; 0 fails the very next call.
void SimHidFailCall(eSimHidCall call, int afterCount) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().aFailAfter[call] = afterCount;
}

uint64_t SimHidCallCount(eSimHidCall call) {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().aCalls[call];
}

bool SimHidCallFails(eSimHidCall call) {
  std::lock_guard<std::mutex> guard(State().lock);
  ++State().aCalls[call];
  int& after = State().aFailAfter[call];
  if (after < 0) return false;
  // With after 1, the first call passes and leaves 0, the second fails and leaves -1, and every
  // later call passes again.
  return after-- == 0;
}

void SimHidLogReport(const std::u16string& path, bool bOutput, ULONG cbBuffer, const uint8_t* pBytes, size_t cb) {
  // A record that cannot be kept for lack of memory is lost; the report itself went through.
  try {
    // The vector copy and push_back can both throw bad_alloc, and both are inside the try.
    tSimHidReport report{path, bOutput, cbBuffer, std::vector<uint8_t>(pBytes, pBytes + cb)};
    std::lock_guard<std::mutex> guard(State().lock);
    State().reports.push_back(std::move(report));
  } catch (const std::bad_alloc&) {
  }
}

std::vector<tSimHidReport> SimHidTakeReports() {
  std::lock_guard<std::mutex> guard(State().lock);
  std::vector<tSimHidReport> taken;
  // Swapping hands over the log and leaves it empty, so each report is taken once.
  taken.swap(State().reports);
  return taken;
}

void SimHidCountObject(int delta) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().nObjects += delta;
}

size_t SimHidOutstandingObjects() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().nObjects;
}
