// Write requests from a user-mode client: the stream headers (any count, any sizes, extensions
// included) and the data they point into are the fuzzer's, sent to the processed 6-channel pin,
// to a 6-channel pin the filter downmixes (a device that is not the headset), or to a pin the
// filter leaves alone.
#include "driver/tests/fuzz/fuzz_headset.h"

namespace {

HANDLE g_pins[3];
int64_t g_pool;
constexpr size_t kDataBytes = 6 * 2 * 2048;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tSimDevice* headset = FuzzStartDevice(kFuzzHeadsetId);
  tSimDevice* other = FuzzStartDevice(kFuzzOtherId);
  g_pins[0] = FuzzOpenPin(headset, 0, 6);
  g_pins[1] = FuzzOpenPin(other, 0, 6);
  g_pins[2] = FuzzOpenPin(headset, 1, 6);
  g_pool = FuzzDriverPool();
  return 0;
}

// Byte 0: the pin (modulo 3); byte 1: the number of headers (1 to 4); byte 2: bytes cut from the
// end of the header array. Per header: its Size, FrameExtent, DataUsed and the offset of its data
// in the data buffer (two bytes each; an offset of 0xFFFF means no data pointer). The rest fills
// the data buffer, which lies in the client's memory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  HANDLE pin = g_pins[in.Byte() % 3];
  const int count = 1 + in.Byte() % 4;
  const uint8_t cut = in.Byte();
  struct tFields {
    uint16_t size, extent, used, offset;
  } fields[4];
  size_t cbHeaders = 0;
  for (int i = 0; i < count; ++i) {
    fields[i] = {in.Word(), in.Word(), in.Word(), in.Word()};
    cbHeaders += fields[i].size < sizeof(KSSTREAM_HEADER) ? sizeof(KSSTREAM_HEADER) : fields[i].size;
  }
  static std::vector<uint8_t> buffer(kDataBytes);
  std::vector<uint8_t> fill = in.Rest();
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = fill.empty() ? 0 : fill[i % fill.size()];
  std::vector<uint8_t> headers(cbHeaders);
  for (int i = 0, at = 0; i < count; ++i) {
    KSSTREAM_HEADER h{};
    h.Size = fields[i].size;
    h.FrameExtent = fields[i].extent;
    h.DataUsed = fields[i].used;
    h.Data = fields[i].offset == 0xFFFF ? nullptr : buffer.data() + fields[i].offset % kDataBytes;
    std::memcpy(headers.data() + at, &h, sizeof h);
    at += fields[i].size < sizeof(KSSTREAM_HEADER) ? sizeof(KSSTREAM_HEADER) : fields[i].size;
  }
  const DWORD cb = static_cast<DWORD>(cut < cbHeaders ? cbHeaders - cut : 0);
  SimMapUserMemory(buffer.data(), buffer.size(), true);
  DWORD returned = 0;
  DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, cb ? headers.data() : nullptr, cb, &returned, nullptr);
  SimUnmapUserMemory(buffer.data());
  FuzzExpectDriverPool(g_pool, "a write request");
  return 0;
}
