// Pin property requests from a user-mode client: the property with what follows it and the output
// size are the fuzzer's, sent on the processed render pin or on another pin.
#include "driver/tests/fuzz/fuzz_headset.h"

namespace {

HANDLE g_pins[2];
int64_t g_pool;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tSimDevice* headset = FuzzStartDevice(kFuzzHeadsetId);
  g_pins[0] = FuzzOpenPin(headset, 0, 6);
  g_pins[1] = FuzzOpenPin(headset, 1, 2);
  g_pool = FuzzDriverPool();
  return 0;
}

// Byte 0: bit 0 the pin, bits 1-2 how far the property is shifted from an aligned address; then
// the output size (two bytes, up to 512); the rest is the request's input: the KSPROPERTY (or
// KSP_PIN, with the data ranges of an intersection after it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  const size_t shift = (selector >> 1) & 3;
  std::vector<uint8_t> out(in.Word() % 513);
  std::vector<uint8_t> request = in.Rest();
  std::vector<uint8_t> input(shift + request.size());
  if (!request.empty()) std::memcpy(input.data() + shift, request.data(), request.size());
  DWORD returned = 0;
  DeviceIoControl(g_pins[selector & 1], IOCTL_KS_PROPERTY, request.empty() ? nullptr : input.data() + shift,
                  static_cast<DWORD>(request.size()), out.empty() ? nullptr : out.data(),
                  static_cast<DWORD>(out.size()), &returned, nullptr);
  FuzzExpectDriverPool(g_pool, "a property request");
  return 0;
}
