// Random and mutated requests at the driver's outside buffers: control requests, pin-create
// names, pin property requests and stream headers, from a user-mode caller. Run under the
// sanitizers; any bad read or write, crash or lost pool fails it.
// driver_fuzz [iterations] [seed]
#include <cstdio>
#include <cstdlib>
#include <random>

#include "effect_keys/effect_keys.h"
#include "kernel/sim.h"
#include "kernel/user_io.h"
#include "stream_processor.h"

namespace {

// The one generator every Pick draws from; main seeds it once, so a given seed replays the same
// sequence of requests.
std::mt19937 g_random;

// A uniform value in 0 to n-1; n must be at least 1.
uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(g_random); }
// Writes a random byte at flips randomly chosen positions; a position may be hit more than once,
// and an empty vector is left alone.
void Scramble(std::vector<uint8_t>& bytes, uint32_t flips) {
  for (uint32_t i = 0; i < flips && !bytes.empty(); ++i) bytes[Pick(static_cast<uint32_t>(bytes.size()))] = static_cast<uint8_t>(Pick(256));
}

// A valid 6-channel, 16-bit, 48 kHz extensible PCM format that the pin names start from: block
// align 6 × 2 = 12 bytes, and 48000 × 12 = 576000 bytes a second.
KSDATAFORMAT_WAVEFORMATEXTENSIBLE SixChannels() {
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
  f.DataFormat = {sizeof f, 0, 12, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  f.WaveFormatExt.Format = {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 576000, 12, 16, 22};
  f.WaveFormatExt.Samples.wValidBitsPerSample = 16;
  f.WaveFormatExt.dwChannelMask = 0x3F;
  f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

void FuzzControl(HANDLE control) {
  // A random code sits beside the two parameter codes and a kernel-streaming code, each picked a
  // quarter of the time.
  const DWORD codes[] = {IOCTL_PARAM_GET, IOCTL_PARAM_SET, Pick(0xFFFFFFFFu), IOCTL_KS_PROPERTY};
  DWORD code = codes[Pick(4)];
  std::vector<uint8_t> in(Pick(48)), out(Pick(12));
  Scramble(in, static_cast<uint32_t>(in.size()));
  // When the input can hold a whole key (16-byte GUID plus 4-byte pid), half the time its start
  // becomes a key from the driver's table, so some requests name a key the driver knows.
  if (in.size() >= 20 && Pick(2)) {
    const PROPERTYKEY& key = *DRIVER_KEY_TABLE[Pick(15)];
    std::memcpy(in.data(), &key, sizeof key);
  }
  // The answer is ignored: only a crash, a bad access or lost pool fails the run.
  DWORD returned;
  DeviceIoControl(control, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                  out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &returned, nullptr);
}

void FuzzPinName(tSimDevice* device) {
  KSPIN_CONNECT connect{};
  connect.PinId = Pick(3);
  auto format = SixChannels();
  std::vector<uint8_t> name = SimPinCreateName(connect, &format.DataFormat);
  // Four mutations: resize to anywhere from 0 to 63 bytes past the full name, scramble 1 to 4
  // bytes, put a small or any value in the four bytes at offset 150, or scramble one byte and cut
  // up to 39 bytes off the end.
  switch (Pick(4)) {
    case 0: name.resize(Pick(static_cast<uint32_t>(name.size()) + 64)); break;
    case 1: Scramble(name, 1 + Pick(4)); break;
    case 2: {
      uint32_t formatSize = Pick(3) ? Pick(200) : Pick(0xFFFFFFFFu);
      std::memcpy(name.data() + 150, &formatSize, 4);
      break;
    }
    default: Scramble(name, 1); name.resize(name.size() - Pick(40)); break;
  }
  HANDLE pin;
  // A name the driver accepts gives a pin that is closed at once, so pins do not pile up across
  // iterations.
  if (NT_SUCCESS(SimOpenDeviceFile(device, name.data(), static_cast<ULONG>(name.size()), UserMode, &pin))) {
    CloseHandle(pin);
  }
}

void FuzzProperty(HANDLE pin) {
  const ULONG ids[] = {KSPROPERTY_PIN_DATARANGES, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
                       KSPROPERTY_PIN_PROPOSEDATAFORMAT, Pick(40)};
  std::vector<uint8_t> in(Pick(200)), out(Pick(140));
  Scramble(in, static_cast<uint32_t>(in.size()));
  KSP_PIN property{};
  // Mostly the pin property set with a GET; one time in eight the set is GUID_NULL, and one time
  // in four the flags are a random value below 8.
  property.Property = {Pick(8) ? KSPROPSETID_Pin : GUID_NULL, ids[Pick(5)], Pick(4) ? ULONG(KSPROPERTY_TYPE_GET) : Pick(8)};
  property.PinId = Pick(3);
  if (!in.empty()) std::memcpy(in.data(), &property, std::min(in.size(), sizeof property));
  DWORD returned;
  DeviceIoControl(pin, IOCTL_KS_PROPERTY, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                  out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &returned, nullptr);
}

void FuzzStream(HANDLE pin, std::vector<int16_t>& data) {
  // One to three headers. Size is wrong one time in four. Data points into the mapped buffer five
  // times in six, otherwise it is null or unmapped memory. The extents reach up to 64 bytes past
  // the buffer.
  std::vector<KSSTREAM_HEADER> headers(1 + Pick(3));
  std::vector<int16_t> unmapped(64);
  const ULONG cbData = static_cast<ULONG>(data.size() * 2);
  for (auto& h : headers) {
    h.Size = Pick(4) ? sizeof(KSSTREAM_HEADER) : Pick(128);
    ULONG offset = Pick(cbData);
    h.Data = Pick(6) ? static_cast<void*>(reinterpret_cast<uint8_t*>(data.data()) + offset)
             : Pick(2) ? nullptr : static_cast<void*>(unmapped.data());
    h.FrameExtent = Pick(cbData + 64);
    h.DataUsed = Pick(3) ? h.FrameExtent : Pick(cbData + 64);
  }
  DWORD cb = static_cast<DWORD>(headers.size() * sizeof(KSSTREAM_HEADER));
  // One time in four the output length is cut short, leaving a partial or missing header; a length
  // of 0 passes a null buffer.
  if (Pick(4) == 0) cb -= Pick(cb);
  DWORD returned;
  DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, cb ? headers.data() : nullptr, cb, &returned, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 4000;
  g_random.seed(argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 20261212u);
  SimSetFilterDriver(ORVIX_MODULE_PATH, u"orvix");
  tSimDevice* headset = SimPnpAddDevice({u"USB\\Vid_1b7e&Pid_2707&Rev_0100"});
  // Setup that fails ends the program with 1 before any request is sent.
  if (headset == nullptr || SimPnpRequest(headset, IRP_MN_START_DEVICE) != STATUS_SUCCESS) return 1;
  HANDLE control = CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  KSPIN_CONNECT connect{};
  auto format = SixChannels();
  std::vector<uint8_t> name = SimPinCreateName(connect, &format.DataFormat);
  HANDLE pin;
  if (control == INVALID_HANDLE_VALUE ||
      !NT_SUCCESS(SimOpenDeviceFile(headset, name.data(), static_cast<ULONG>(name.size()), UserMode, &pin))) {
    return 1;
  }
  std::vector<int16_t> data(6 * 1024);
  // Only data is mapped as user memory, so the unmapped vector in FuzzStream stands for an address
  // the caller does not own.
  SimMapUserMemory(data.data(), data.size() * 2, true);
  for (long i = 0; i < iterations; ++i) {
    switch (Pick(4)) {
      case 0: FuzzControl(control); break;
      case 1: FuzzPinName(headset); break;
      case 2: FuzzProperty(pin); break;
      default: FuzzStream(pin, data); break;
    }
  }
  SimUnmapUserMemory(data.data());
  CloseHandle(pin);
  CloseHandle(control);
  SimPnpRemoveDevice(headset);
  // With the pin, the control device and the headset gone, the driver must be unloaded, must have
  // given back every block under this tag, and must have freed nothing twice or under the wrong
  // tag.
  if (SimFilterDriverLoaded() || SimPoolCounts(MakePoolTag("TFil")).nOutstanding != 0 || SimPoolErrors() != 0) {
    std::fprintf(stderr, "driver_fuzz: the driver kept pool or stayed loaded\n");
    return 1;
  }
  std::printf("driver_fuzz: %ld requests\n", iterations);
  return 0;
}
