/*
 * Starts the simulated headset, opens its pins and control device for the fuzz targets, and checks
 * the driver's pool after each input. Each helper aborts on failure, so a target never runs on
 * with a missing device or handle. FuzzDriverPool sums outstanding bytes over three tags;
 * FuzzExpectDriverPool compares that sum with a baseline taken after initialization, and first
 * fails on any pool error the simulator counted.
 */
#include "driver/tests/fuzz/fuzz_headset.h"

#include <cstdio>
#include <cstdlib>

#include "testing/headset_fixture.h"

namespace {

// Aborting makes the fuzzer record the input as a crash.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "driver fuzz target: %s\n", what);
  std::abort();
}

}  // namespace

tSimDevice* FuzzStartDevice(const WCHAR* pszHardwareId) {
  SimSetFilterDriver(ORVIX_MODULE_PATH, u"orvix");
  tSimDevice* device = SimPnpAddDevice({pszHardwareId, u"USB\\Class_01"});
  // Short-circuit order keeps a null device from reaching the filter check or the start request.
  if (device == nullptr || !SimDeviceFiltered(device) || SimPnpRequest(device, IRP_MN_START_DEVICE) != STATUS_SUCCESS) {
    Fail("the headset did not start");
  }
  return device;
}

HANDLE FuzzOpenPin(tSimDevice* device, ULONG pinId, WORD channels) {
  std::vector<uint8_t> name = PinName(pinId, PinFormat(channels));
  HANDLE pin = INVALID_HANDLE_VALUE;
  if (!NT_SUCCESS(SimOpenDeviceFile(device, name.data(), static_cast<ULONG>(name.size()), UserMode, &pin))) {
    Fail("a pin did not open");
  }
  return pin;
}

HANDLE FuzzOpenControl() {
  HANDLE control = CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (control == INVALID_HANDLE_VALUE) Fail("the control device did not open");
  return control;
}

int64_t FuzzDriverPool() {
  int64_t total = 0;
  for (ULONG tag : {MakePoolTag("TFil"), MakePoolTag("QeRZ"), MakePoolTag("rzQE")}) {
    total += SimPoolCounts(tag).cbOutstanding;
  }
  return total;
}

void FuzzExpectDriverPool(int64_t expected, const char* pszAfter) {
  if (SimPoolErrors() != 0) Fail("the driver freed a block twice or with the wrong tag");
  if (FuzzDriverPool() != expected) {
    // The pool is read again here, so the printed figure is a second reading.
    std::fprintf(stderr, "driver fuzz target: %lld bytes of pool where %lld were expected, after %s\n",
                 static_cast<long long>(FuzzDriverPool()), static_cast<long long>(expected), pszAfter);
    std::abort();
  }
}
