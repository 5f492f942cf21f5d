// Inside the HID area: the table of simulated controllers and the failure injection.
#pragma once

#include <memory>
#include <mutex>

#include "platform/hid/sim.h"

struct tSimHidNode {
  std::u16string path;
  tSimHidController controller;
};

// The present controllers, oldest first; a snapshot the caller may keep.
std::vector<std::shared_ptr<const tSimHidNode>> SimHidNodes();
// Counts the call; true when an injected failure takes it.
bool SimHidCallFails(eSimHidCall call);
// The log of reports a test reads; never fails the call that makes the report.
void SimHidLogReport(const std::u16string& path, bool bOutput, ULONG cbBuffer, const uint8_t* pBytes, size_t cb);
void SimHidCountObject(int delta);
