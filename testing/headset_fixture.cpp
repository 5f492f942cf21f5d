/*
 * Builds the data formats and pin names a client would send, and a test fixture that drives the
 * filter driver through the simulated kernel. SetUp points the simulation at the driver module and
 * resets the simulated registry. The helpers record every device and handle they create in
 * `devices` and `handles`. Remove and Close take entries off those lists, so TearDown closes only
 * what is still open and removes only what is still present. TearDown then requires that the
 * driver has unloaded and that nothing remains outstanding under its pool tag. SetParam and
 * GetParam each open the control device, send one request and close it again.
 */
#include "testing/headset_fixture.h"

#include <algorithm>

#include "driver/parameter_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

KSDATAFORMAT_WAVEFORMATEXTENSIBLE PinFormat(WORD channels, DWORD rate, WORD bits) {
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
  f.DataFormat.FormatSize = sizeof f;
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEXTENSIBLE& x = f.WaveFormatExt;
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  x.Format.nChannels = channels;
  x.Format.nSamplesPerSec = rate;
  x.Format.wBitsPerSample = bits;
  // For 2 channels at 16 bits this gives a block of 4 bytes, so at 48000 Hz nAvgBytesPerSec is 4 ×
  // 48000 = 192000.
  x.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * rate;
  // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds after its WAVEFORMATEX part.
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = bits;
  // Any channel count other than 4 or 6 gets the mask 0x3, including 1 or 8 channels.
  x.dwChannelMask = channels == 6 ? 0x3F : channels == 4 ? 0x33 : 0x3;
  x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.SampleSize = x.Format.nBlockAlign;
  return f;
}

std::vector<uint8_t> PinName(ULONG pinId, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format) {
  KSPIN_CONNECT connect{};
  connect.PinId = pinId;
  return SimPinCreateName(connect, &format.DataFormat);
}

WAVEFORMATEXTENSIBLE WaveOfFormatRecord(const uint8_t* pRecord) {
  WAVEFORMATEXTENSIBLE wave;
  // The record is a KSDATAFORMAT followed by the wave format; memcpy reads it even when that
  // offset is not aligned.
  std::memcpy(&wave, pRecord + sizeof(KSDATAFORMAT), sizeof wave);
  return wave;
}

void HeadsetTest::SetUp() {
  SimSetFilterDriver(ORVIX_MODULE_PATH, u"orvix");
  SimSetCallerToken("WD");
  SimSetWdmVersion(1, 0x20);
  SimRegistryReset();
}

void HeadsetTest::TearDown() {
  // Handles are closed first, then devices removed; only after both is the driver expected to have
  // unloaded with its pool tag fully given back.
  for (HANDLE h : handles) CloseHandle(h);
  handles.clear();
  for (tSimDevice* d : devices) SimPnpRemoveDevice(d);
  devices.clear();
  EXPECT_FALSE(SimFilterDriverLoaded());
  EXPECT_EQ(SimPoolCounts(kDriverPoolTag).nOutstanding, 0) << SimPoolCounts(kDriverPoolTag).cbOutstanding << " bytes";
  EXPECT_EQ(SimPoolErrors(), 0u);
  SimPoolFailAllocations(0, 0, 0);
}

tSimDevice* HeadsetTest::AddStartedHeadset(const WideString& hardwareId) {
  tSimDevice* device = SimPnpAddDevice({hardwareId, u"USB\\Class_01"});
  EXPECT_NE(device, nullptr);
  devices.push_back(device);
  EXPECT_EQ(SimPnpRequest(device, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  return device;
}

NTSTATUS HeadsetTest::Remove(tSimDevice* device) {
  // The device must be one this fixture added and has not yet removed; dropping it from the list
  // keeps TearDown from removing it a second time.
  devices.erase(std::find(devices.begin(), devices.end(), device));
  return SimPnpRemoveDevice(device);
}

NTSTATUS HeadsetTest::OpenName(tSimDevice* device, const std::vector<uint8_t>& name, KPROCESSOR_MODE mode,
                               HANDLE* pHandle) {
  NTSTATUS status = SimOpenDeviceFile(device, name.data(), static_cast<ULONG>(name.size()), mode, pHandle);
  // Only handles that actually opened are recorded, so TearDown closes exactly those.
  if (NT_SUCCESS(status)) handles.push_back(*pHandle);
  return status;
}

NTSTATUS HeadsetTest::OpenPin(tSimDevice* device, ULONG pinId, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format,
                              KPROCESSOR_MODE mode, HANDLE* pPin) {
  return OpenName(device, PinName(pinId, format), mode, pPin);
}

void HeadsetTest::Close(HANDLE handle) {
  // The handle must be one this fixture recorded; erasing it keeps TearDown from closing it again.
  handles.erase(std::find(handles.begin(), handles.end(), handle));
  CloseHandle(handle);
}

NTSTATUS HeadsetTest::Control(HANDLE handle, DWORD code, void* in, DWORD cbIn, void* out, DWORD cbOut,
                              DWORD* pReturned) {
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, code, in, cbIn, out, cbOut, &returned, nullptr);
  if (pReturned != nullptr) *pReturned = returned;
  // The byte count is passed out even when the request fails; a failure is reported as the last NT
  // status.
  return ok ? STATUS_SUCCESS : RtlGetLastNtStatus();
}

NTSTATUS HeadsetTest::Write(HANDLE pin, std::vector<int16_t>& samples, ULONG* pDataUsed) {
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.Data = samples.data();
  // FrameExtent and DataUsed are in bytes: 480 samples make 960. DataUsed is read back from the
  // header after the request.
  header.FrameExtent = static_cast<ULONG>(samples.size() * 2);
  header.DataUsed = header.FrameExtent;
  // The buffer is mapped as user memory only for the duration of this one request.
  SimMapUserMemory(samples.data(), samples.size() * 2, true);  // harmless for kernel-mode handles
  NTSTATUS status = Control(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header);
  SimUnmapUserMemory(samples.data());
  if (pDataUsed != nullptr) *pDataUsed = header.DataUsed;
  return status;
}

HANDLE HeadsetTest::OpenControlDevice(DWORD access) {
  HANDLE h = CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handles.push_back(h);
  return h;
}

NTSTATUS HeadsetTest::SetParam(const PROPERTYKEY& key, DWORD value) {
  HANDLE h = OpenControlDevice();
  if (h == INVALID_HANDLE_VALUE) return RtlGetLastNtStatus();
  tEffectParam param{key.fmtid, key.pid, value};
  NTSTATUS status = Control(h, IOCTL_PARAM_SET, &param, sizeof param, nullptr, 0);
  Close(h);
  return status;
}

NTSTATUS HeadsetTest::GetParam(const PROPERTYKEY& key, DWORD* pValue) {
  HANDLE h = OpenControlDevice();
  if (h == INVALID_HANDLE_VALUE) return RtlGetLastNtStatus();
  tEffectParam param{key.fmtid, key.pid, 0};
  *pValue = 0;
  // *pValue was zeroed first, so a request that writes nothing leaves it at 0.
  NTSTATUS status = Control(h, IOCTL_PARAM_GET, &param, sizeof param, pValue, sizeof(DWORD));
  Close(h);
  return status;
}

bool HeadsetTest::StoredParam(const PROPERTYKEY& key, DWORD* pValue) {
  WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
  FormatParameterValueName(&key, name, sizeof name);
  DWORD cb = sizeof(DWORD);
  // The value counts as present only when it exists as a DWORD of exactly sizeof(DWORD) bytes.
  return RegGetValueW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\orvix", name, RRF_RT_REG_DWORD,
                      nullptr, pValue, &cb) == ERROR_SUCCESS;
}
