// Test-facing control of the HID area: simulated controllers behind the HID interface class,
// failure injection for every call, and a log of the reports the controllers saw.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include "platform/base/guid.h"

// One HID interface of a present device. The controller answers reports through the two
// functions a test gives it; either may refuse a report (false), which fails the call.
struct tSimHidController {
  WORD wVendorId = 0;
  WORD wProductId = 0;
  WORD wVersion = 0;
  std::u16string product;  // empty: the device has no product string
  USHORT cbInputReport = 8;
  USHORT cbOutputReport = 8;
  bool bOpenFails = false;  // present, but CreateFileW on its path fails (another owner, say)
  // Receives each output report, cbOutputReport bytes.
  std::function<bool(const uint8_t* pReport, size_t cb)> onOutputReport;
  // Fills the input report of the id in pReport[0]; cbInputReport bytes, zeroed beforehand.
  std::function<bool(uint8_t* pReport, size_t cb)> onInputReport;
};

// Adds a present controller; its interface is enumerated after those added before. Returns its
// device path.
std::u16string SimHidAddController(const tSimHidController& controller);
void SimHidRemoveAllControllers();

// A present device interface of another class (an audio device's KSCATEGORY_AUDIO interface, say),
// enumerated after those of its class added before; driverKey is its device's driver key under the
// class key ("{4d36e96c-e325-11ce-bfc1-08002be10318}\0004"), empty for a device without one.
void SimAddDeviceInterface(const GUID& interfaceClass, const std::u16string& path, const std::u16string& driverKey);
void SimRemoveAllDeviceInterfaces();

enum eSimHidCall {
  kSimHidGetClassDevs,
  kSimHidEnumInterfaces,
  kSimHidInterfaceDetail,  // a call that would return the path (not the size query)
  kSimHidOpen,
  kSimHidGetAttributes,
  kSimHidGetPreparsedData,
  kSimHidGetCaps,
  kSimHidGetProductString,
  kSimHidSetOutputReport,
  kSimHidGetInputReport,
  kSimHidCallKinds
};
// After afterCount more successful calls of the kind, the next one fails; -1 cancels.
void SimHidFailCall(eSimHidCall call, int afterCount = 0);
// Calls of the kind made so far, failed ones included.
uint64_t SimHidCallCount(eSimHidCall call);

struct tSimHidReport {
  std::u16string path;          // the controller's device path
  bool bOutput;                 // output report sent, or input report read
  ULONG cbBuffer;               // the length the caller passed
  std::vector<uint8_t> bytes;   // what crossed to or from the controller
};
// Every report since the last call, oldest first.
std::vector<tSimHidReport> SimHidTakeReports();

// Device-information sets and preparsed data not yet given back.
size_t SimHidOutstandingObjects();
