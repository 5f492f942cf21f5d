// Control requests from any user: the code, the input buffer and the output size are the fuzzer's.
#include "driver/tests/fuzz/fuzz_headset.h"
#include "platform/registry/sim.h"

namespace {

HANDLE g_control;
int64_t g_pool;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartDevice(kFuzzHeadsetId);
  g_control = FuzzOpenControl();
  g_pool = FuzzDriverPool();
  return 0;
}

// Byte 0: bits 0-1 choose the code (GET, SET, the third code of the device, any code from the next
// four bytes), bit 2 an empty service key first; then the output size (two bytes, up to 4 KB);
// the rest is the input buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  DWORD code;
  switch (selector & 3) {
    case 0: code = IOCTL_PARAM_GET; break;
    case 1: code = IOCTL_PARAM_SET; break;
    case 2: code = CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_BUFFERED, FILE_ANY_ACCESS); break;
    default: code = in.Dword(); break;
  }
  if (selector & 4) SimRegistryReset();
  std::vector<uint8_t> out(in.Word() % 4097);
  std::vector<uint8_t> input = in.Rest();
  DWORD returned = 0;
  DeviceIoControl(g_control, code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                  out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &returned, nullptr);
  FuzzExpectDriverPool(g_pool, "a control request");
  return 0;
}
