// Pin creation from a client: the pin-create name (the connect record and the data format after
// the pin string, or the whole name) is the fuzzer's; a pin that opens is written to and closed.
#include "driver/tests/fuzz/fuzz_headset.h"
#include "testing/headset_fixture.h"

namespace {

tSimDevice* g_headset;
int64_t g_pool;

// A 6-channel pin opened and closed: the processor's render path is then that pin's, whatever an
// input left, so the pool it holds is the same after every input.
void OpenReferencePin() { CloseHandle(FuzzOpenPin(g_headset, 0, 6)); }

NTSTATUS Open(const std::vector<uint8_t>& name, KPROCESSOR_MODE mode, HANDLE* pPin) {
  return SimOpenDeviceFile(g_headset, name.data(), static_cast<ULONG>(name.size()), mode, pPin);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_headset = FuzzStartDevice(kFuzzHeadsetId);
  OpenReferencePin();
  g_pool = FuzzDriverPool();
  return 0;
}

// Byte 0: bit 0 a kernel-mode client, bit 1 the whole name from the input (otherwise the pin string
// and its separator come first), bit 2 a second pin with the same name while the first is open,
// bit 3 one write request on each pin that opened. The rest is the name or what follows its prefix.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  std::vector<uint8_t> name;
  if (!(flags & 2)) {
    name.resize(KSSTRING_Pin_Bytes + sizeof(WCHAR));
    std::memcpy(name.data(), KSSTRING_Pin, KSSTRING_Pin_Bytes);
    name[KSSTRING_Pin_Bytes] = '\\';
  }
  std::vector<uint8_t> rest = in.Rest();
  name.insert(name.end(), rest.begin(), rest.end());
  const KPROCESSOR_MODE mode = (flags & 1) ? KernelMode : UserMode;
  HANDLE pins[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  bool opened = false;
  for (int i = 0; i < ((flags & 4) ? 2 : 1); ++i) {
    if (NT_SUCCESS(Open(name, mode, &pins[i]))) opened = true;
  }
  static std::vector<int16_t> samples(6 * 600, 1000);
  for (HANDLE pin : pins) {
    if (pin == INVALID_HANDLE_VALUE) continue;
    if (flags & 8) {
      KSSTREAM_HEADER header{};
      header.Size = sizeof header;
      header.Data = samples.data();
      header.FrameExtent = header.DataUsed = static_cast<ULONG>(samples.size() * 2);
      SimMapUserMemory(samples.data(), samples.size() * 2, true);
      DWORD returned = 0;
      DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr);
      SimUnmapUserMemory(samples.data());
    }
    CloseHandle(pin);
  }
  if (opened) OpenReferencePin();
  FuzzExpectDriverPool(g_pool, "a pin creation");
  return 0;
}
