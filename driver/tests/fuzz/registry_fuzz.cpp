// The values the driver reads from its service key: any type, size and content under the names of
// its keys (and one it does not know); then a render pin is created, streams and closes, and every
// key is read back through the control device.
#include "driver/parameter_store.h"
#include "driver/tests/fuzz/fuzz_headset.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"
#include "testing/headset_fixture.h"

namespace {

tSimDevice* g_headset;
HANDLE g_control;
int64_t g_pool;
constexpr PROPERTYKEY kUnknownKey = {{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, 3};

const PROPERTYKEY& KeyAt(uint8_t index) {
  index %= 16;
  return index < 15 ? *DRIVER_KEY_TABLE[index] : kUnknownKey;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_headset = FuzzStartDevice(kFuzzHeadsetId);
  g_control = FuzzOpenControl();
  CloseHandle(FuzzOpenPin(g_headset, 0, 6));
  g_pool = FuzzDriverPool();
  return 0;
}

// Records of: the key (modulo 16: the driver's fifteen, then one outside its table), the value's
// type (a byte), its length (a byte) and that many bytes of data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimRegistryReset();
  HKEY service = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\orvix", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &service, nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  CFuzzInput in(data, size);
  while (in.Left() > 0) {
    const PROPERTYKEY& key = KeyAt(in.Byte());
    const DWORD type = in.Byte();
    std::vector<uint8_t> value = in.Bytes(in.Byte());
    WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
    FormatParameterValueName(&key, name, sizeof name);
    RegSetValueExW(service, name, 0, type, value.data(), static_cast<DWORD>(value.size()));
  }
  RegCloseKey(service);

  std::vector<uint8_t> pinName = PinName(0, PinFormat(6));
  HANDLE pin = INVALID_HANDLE_VALUE;
  if (NT_SUCCESS(SimOpenDeviceFile(g_headset, pinName.data(), static_cast<ULONG>(pinName.size()), KernelMode, &pin))) {
    static std::vector<int16_t> samples(6 * 1024, 3000);
    KSSTREAM_HEADER header{};
    header.Size = sizeof header;
    header.Data = samples.data();
    header.FrameExtent = header.DataUsed = static_cast<ULONG>(samples.size() * 2);
    DWORD returned = 0;
    DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr);
    CloseHandle(pin);
  }
  for (uint8_t i = 0; i < 16; ++i) {
    const PROPERTYKEY& key = KeyAt(i);
    tEffectParam param{key.fmtid, key.pid, 0};
    DWORD value = 0, returned = 0;
    DeviceIoControl(g_control, IOCTL_PARAM_GET, &param, sizeof param, &value, sizeof value, &returned, nullptr);
  }
  FuzzExpectDriverPool(g_pool, "a pin creation from the fuzzed settings");
  return 0;
}
