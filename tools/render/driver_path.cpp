/*
 * Plays a stream through the driver module in a simulated kernel stack. A simulated headset is
 * added with the filter driver attached and then started. Every setting is sent through the
 * driver's control device, and after that a render pin is opened in kernel mode and fed write
 * requests of up to 480 frames. The output is what the simulated lower device recorded as written,
 * framed as a stereo stream at the input's rate and sample size. Settings go in before the pin
 * exists because the driver applies them when the pin is created. Once the device has been added,
 * it is removed on every return path.
 */
#include <cstring>

#include "driver/stream_processor.h"
#include "platform/kernel/sim.h"
#include "platform/kernel/user_io.h"
#include "tools/render/render.h"

namespace {

constexpr uint32_t kRequestFrames = 480;  // 10 ms at 48000 Hz

// Eight hex digits: a status of 1 prints as 0x00000001. Only STATUS_INSUFFICIENT_RESOURCES gets
// words added.
std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
  return status == STATUS_INSUFFICIENT_RESOURCES ? std::string(text) + " (out of memory)" : text;
}

// Every setting through the control device, as the control library sends it from user mode.
bool SendSettings(const tSettings& settings, std::string* pError) {
  // Opened without sharing. A failure is reported with the thread's last NT status.
  HANDLE control = CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (control == INVALID_HANDLE_VALUE) {
    *pError = "cannot open the driver's control device: " + StatusText(RtlGetLastNtStatus());
    return false;
  }
  bool ok = true;
  // Each setting goes out as its key's format id and pid with the value. The first refusal ends
  // the loop, and later settings are not sent.
  for (const auto& [info, value] : settings) {
    tEffectParam param{info->pKey->fmtid, info->pKey->pid, value};
    DWORD returned = 0;
    if (!DeviceIoControl(control, IOCTL_PARAM_SET, &param, sizeof param, nullptr, 0, &returned, nullptr)) {
      *pError = std::string("the driver refused the setting ") + info->pszName + ": " + StatusText(RtlGetLastNtStatus());
      ok = false;
      break;
    }
  }
  // The handle is closed whether or not every setting was accepted.
  CloseHandle(control);
  return ok;
}

KSDATAFORMAT_WAVEFORMATEXTENSIBLE PinFormatOf(const WAVEFORMATEX& wave) {
  static const DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F};
  // The sample subformat is always PCM: RenderThroughDriver lets only 16-bit PCM input get this
  // far.
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
  f.DataFormat.FormatSize = sizeof f;
  f.DataFormat.SampleSize = wave.nBlockAlign;
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  f.WaveFormatExt.Format = wave;
  f.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.WaveFormatExt.Format.cbSize = 22;
  f.WaveFormatExt.Samples.wValidBitsPerSample = wave.wBitsPerSample;
  // The mask is looked up by channel count. Counts of 7 or more get 0.
  f.WaveFormatExt.dwChannelMask = wave.nChannels < 7 ? kMasks[wave.nChannels] : 0;
  f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Plays the stream into an open pin, 10 ms per request, from a kernel-mode sender as the
// system's mixer does.
bool Play(HANDLE pin, const tRenderStream& input, std::string* pError, void (*pfnProgress)(double)) {
  const uint32_t cbFrame = input.format.nBlockAlign;
  const size_t frames = input.Frames();
  std::vector<uint8_t> buffer(kRequestFrames * cbFrame);
  // The last request may be short: 1000 frames go as 480, 480 and 40. FrameExtent stays the full
  // buffer size, and DataUsed counts only the frames actually copied.
  for (size_t done = 0, request = 0; done < frames; ++request) {
    size_t n = std::min<size_t>(kRequestFrames, frames - done);
    input.CopyFrames(done, n, buffer.data());
    KSSTREAM_HEADER header{};
    header.Size = sizeof header;
    header.Data = buffer.data();
    header.FrameExtent = static_cast<ULONG>(buffer.size());
    header.DataUsed = static_cast<ULONG>(n * cbFrame);
    DWORD returned = 0;
    if (!DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr)) {
      *pError = "a write request failed: " + StatusText(RtlGetLastNtStatus());
      return false;
    }
    done += n;
    // Progress is reported on every 256th request, starting with the first. The final fraction of
    // 1.0 is reported only when the last request falls on one of those.
    if (pfnProgress != nullptr && request % 256 == 0) pfnProgress(static_cast<double>(done) / frames);
  }
  return true;
}

}  // namespace

bool RenderThroughDriver(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput,
                         std::string* pError, void (*pfnProgress)(double)) {
  if (input.format.wFormatTag != WAVE_FORMAT_PCM || input.format.wBitsPerSample != 16) {
    *pError = "the driver path plays 16-bit PCM files only";
    return false;
  }
  SimSetFilterDriver(ORVIX_MODULE_PATH, u"orvix");
  tSimDevice* headset = SimPnpAddDevice({u"USB\\Vid_1b7e&Pid_2707&Rev_0100", u"USB\\Class_01"});
  // A null device means the simulated stack itself could not be built, so there is no device to
  // remove.
  if (headset == nullptr) {  // the simulated stack itself could not be made
    *pError = "out of memory";
    return false;
  }
  // Separates a module that would not load from a driver that loaded but did not attach to the
  // device.
  if (!SimDeviceFiltered(headset)) {
    const NTSTATUS status = SimFilterStatus(headset);
    *pError = status == STATUS_DRIVER_UNABLE_TO_LOAD
                  ? std::string("cannot load the driver module ") + ORVIX_MODULE_PATH
                  : "the driver did not attach itself to the headset: " + StatusText(status);
    SimPnpRemoveDevice(headset);
    return false;
  }
  bool ok = false;
  NTSTATUS status = SimPnpRequest(headset, IRP_MN_START_DEVICE);
  KSPIN_CONNECT connect{};
  const KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = PinFormatOf(input.format);
  std::vector<uint8_t> name = SimPinCreateName(connect, &format.DataFormat);
  HANDLE pin = INVALID_HANDLE_VALUE;
  // The settings are stored first and come back at the pin's creation, as the driver re-applies them.
  if (!NT_SUCCESS(status)) {
    *pError = "the headset did not start: " + StatusText(status);
  } else if (SendSettings(settings, pError)) {
    status = SimOpenDeviceFile(headset, name.data(), static_cast<ULONG>(name.size()), KernelMode, &pin);
    // Out of memory is reported apart from a format refusal, whose message names the formats the
    // pin accepts.
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
      *pError = "the driver cannot make the render pin: " + StatusText(status);
    } else if (!NT_SUCCESS(status)) {
      *pError = "the driver refused the render pin (" + StatusText(status) +
                "): it takes 16-bit PCM at 48000 Hz with 2 to 6 channels";
    } else {
      ok = Play(pin, input, pError, pfnProgress);
      CloseHandle(pin);
    }
  }
  // pOutput is filled only on success, so a failure leaves it untouched.
  if (ok) {
    *pOutput = StereoStreamOf(input.format);
    // Read before the device is removed below.
    pOutput->bytes = SimLowerRecord(headset).written;
  }
  SimPnpRemoveDevice(headset);
  return ok;
}
