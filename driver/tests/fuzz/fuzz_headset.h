// What the driver's fuzz targets share: the driver loaded once per process on simulated headset
// stacks, a reader of the fuzzer's bytes, and the check that an input left no pool behind.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/stream_processor.h"
#include "platform/kernel/sim.h"
#include "platform/kernel/user_io.h"

// Takes the input's bytes front to back; past the end every read gives zeros.
class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* pData, size_t cbData) : p(pData), cb(cbData) {}
  uint8_t Byte() { return cb > 0 ? (--cb, *p++) : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Dword() { return Word() | static_cast<uint32_t>(Word()) << 16; }
  // Up to n bytes (fewer at the end).
  std::vector<uint8_t> Bytes(size_t n) {
    n = n < cb ? n : cb;
    std::vector<uint8_t> out(p, p + n);
    p += n;
    cb -= n;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(cb); }
  size_t Left() const { return cb; }

 private:
  const uint8_t* p;
  size_t cb;
};

// The headset's hardware id, and one that is not the headset's (the filter rewrites its pins but
// does not process them).
inline constexpr WCHAR kFuzzHeadsetId[] = u"USB\\Vid_1b7e&Pid_2707&Rev_0100";
inline constexpr WCHAR kFuzzOtherId[] = u"USB\\Vid_1b7e&Pid_2708&Rev_0100";

// Loads the driver (first call) and adds and starts a stack with this hardware id; ends the
// process when that fails.
tSimDevice* FuzzStartDevice(const WCHAR* pszHardwareId);
// Opens a pin on the device from user mode, or ends the process.
HANDLE FuzzOpenPin(tSimDevice* device, ULONG pinId, WORD channels);
// The control device from user mode, or ends the process.
HANDLE FuzzOpenControl();

// The driver's pool (all three of its tags) outstanding now.
int64_t FuzzDriverPool();
// Ends the process when the driver's pool is not what it was (a leak, or a double free).
void FuzzExpectDriverPool(int64_t expected, const char* pszAfter);
