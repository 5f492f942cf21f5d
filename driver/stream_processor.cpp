#include "driver/stream_processor.h"

#include <cstring>
#include <new>

#include "driver/parameter_store.h"
#include "driver/pool_hooks.h"
#include "effect_keys/effect_keys.h"
#include "platform/base/interlocked.h"

namespace {

constexpr ULONG kWaveOffset = sizeof(KSDATAFORMAT);
constexpr ULONG kIntersectionBytes = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
constexpr ULONG kDataRangesBytes = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);

// One render pin's processing: the format the client asked for and the path built for it.
struct tRenderPin {
  WAVEFORMATEXTENSIBLE wfxClient;
  ULONG cbClientFormat;  // the bytes of wfxClient that came from the client's format
  CRenderPath path;      // the engine, the equaliser and the reverb with their parameters
};

// The processed render pin and its path. Each pin creation builds a path of its own, in fresh
// storage, before the request goes down, while the path of an earlier pin is still in place; it
// takes that one's place once the device below has accepted the pin, and is thrown away when the
// device refuses it. One processed pin is open at a time: the engine serves one stream, and the
// device below has one render endpoint. A second pin while one is open (or being set up) is
// refused before the device below sees it, so no stream ever runs on a path being replaced.
class CStreamProcessor final : public IStreamProcessor {
 public:
  CStreamProcessor() { ExInitializeFastMutex(&pinLock); }
  virtual ~CStreamProcessor() {
    DestroyRenderPin(pActive);
    DestroyRenderPin(pPending);
  }
  NTSTATUS Reset() override { return STATUS_SUCCESS; }
  NTSTATUS Shutdown() override { return STATUS_SUCCESS; }
  NTSTATUS OnPinCreate(PFILE_OBJECT pFile, ULONG pinId, KSDATAFORMAT* pFormat) override;
  NTSTATUS OnPinCreated(PFILE_OBJECT pFile, ULONG pinId, KSDATAFORMAT* pFormat, NTSTATUS creationStatus) override;
  NTSTATUS OnPinReconfigure(ULONG pinId, KSDATAFORMAT* pFormat) override;
  NTSTATUS OnPinClose(PFILE_OBJECT pFile, ULONG pinId) override;
  NTSTATUS ProcessWriteStream(PFILE_OBJECT pFile, KSSTREAM_HEADER* pHeaders, ULONG cbHeaders, PMDL pMdl,
                              BOOLEAN bProcess) override;
  NTSTATUS DeviceControl(ULONG code, PVOID pSystemBuffer, PVOID pType3InputBuffer, ULONG cbInput, ULONG cbOutput,
                         ULONG_PTR* pInformation) override;
  NTSTATUS PinDataIntersection(ULONG pinId, const KSDATARANGE_AUDIO* pRange, ULONG cbOutput, PVOID pOutput,
                               ULONG* pcbResult, BOOLEAN* pHandled) override;
  NTSTATUS PinDataRanges(ULONG pinId, ULONG cbOutput, PVOID pOutput, ULONG* pcbResult, BOOLEAN* pHandled) override;

 private:
  static tRenderPin* CreateRenderPin(const WAVEFORMATEXTENSIBLE& wfxClient, ULONG cbClientFormat);
  static void DestroyRenderPin(tRenderPin* pPin);
  static void ApplySetting(void* pContext, const PROPERTYKEY& key, DWORD value);
  // Claims the right to set up a pin; false while a pin is open or being set up.
  bool BeginSetUp();

  FAST_MUTEX pinLock;  // guards what follows against pin creation, closing and control requests
  tRenderPin* pActive = nullptr;       // the processed pin's path, kept after the pin closes
  PFILE_OBJECT pActiveFile = nullptr;  // the processed pin while it is open; the stream path reads it
  tRenderPin* pPending = nullptr;      // built for a pin the device below has not answered yet
  PFILE_OBJECT pPendingFile = nullptr;
  bool bSettingUp = false;             // a pin creation or reconfiguration is under way
};

WAVEFORMATEX* WaveOf(KSDATAFORMAT* pFormat) {
  return reinterpret_cast<WAVEFORMATEX*>(reinterpret_cast<uint8_t*>(pFormat) + kWaveOffset);
}

bool IsExtensible(const WAVEFORMATEX& wave, ULONG cbAvailable) {
  return wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= 22 && cbAvailable >= sizeof(WAVEFORMATEXTENSIBLE);
}

// The client's wave format, as far as the format record really holds it, when the render path
// can serve it: 16-bit PCM at 48000 Hz with 2 to 6 channels.
NTSTATUS TakeClientFormat(const KSDATAFORMAT* pFormat, WAVEFORMATEXTENSIBLE* pWfx, ULONG* pcbWfx) {
  if (pFormat->FormatSize < kWaveOffset + sizeof(WAVEFORMATEX)) return STATUS_INVALID_PARAMETER;
  ULONG cbAvailable = pFormat->FormatSize - kWaveOffset;
  WAVEFORMATEX wave;
  std::memcpy(&wave, reinterpret_cast<const uint8_t*>(pFormat) + kWaveOffset, sizeof wave);
  ULONG cbWave = sizeof(WAVEFORMATEX) + wave.cbSize;
  if (cbWave > cbAvailable) return STATUS_INVALID_PARAMETER;
  std::memset(pWfx, 0, sizeof *pWfx);
  *pcbWfx = cbWave < sizeof *pWfx ? cbWave : sizeof *pWfx;
  std::memcpy(pWfx, reinterpret_cast<const uint8_t*>(pFormat) + kWaveOffset, *pcbWfx);
  const WAVEFORMATEX& f = pWfx->Format;
  bool pcm = f.wFormatTag == WAVE_FORMAT_PCM || (IsExtensible(f, *pcbWfx) && pWfx->SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
  if (!pcm || f.nChannels < 2 || f.nChannels > 6 || f.wBitsPerSample != 16 || f.nSamplesPerSec != 48000) {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// Has the device below opened as stereo; the client's format stays with the pin.
void RewriteToStereo(const tRenderPin& pin, KSDATAFORMAT* pFormat) {
  WAVEFORMATEX* wave = WaveOf(pFormat);
  const WAVEFORMATEX& client = pin.wfxClient.Format;
  const ULONG oldChannels = client.nChannels;
  if (oldChannels <= 2) return;
  const ULONG channels = 2;  // the engine's output
  wave->nChannels = static_cast<WORD>(channels);
  wave->nAvgBytesPerSec = channels * client.nAvgBytesPerSec / oldChannels;
  wave->nBlockAlign = static_cast<WORD>(channels * client.nBlockAlign / oldChannels);
  if (IsExtensible(client, pin.cbClientFormat)) {
    reinterpret_cast<WAVEFORMATEXTENSIBLE*>(wave)->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  }
}

// The buffers of a write request in order, each header with the system view of its data (null
// for a header without a buffer). A failure status from f ends the walk with it.
template <typename F>
NTSTATUS ForEachBuffer(KSSTREAM_HEADER* pHeaders, ULONG cbHeaders, PMDL pMdl, F&& f) {
  auto* bytes = reinterpret_cast<uint8_t*>(pHeaders);
  for (ULONG offset = 0; offset < cbHeaders;) {
    auto* header = reinterpret_cast<KSSTREAM_HEADER*>(bytes + offset);
    void* view = nullptr;
    if (header->FrameExtent != 0) {
      if (pMdl == nullptr) return STATUS_INVALID_PARAMETER;
      view = MmGetSystemAddressForMdlSafe(pMdl, NormalPagePriority);
      if (view == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      pMdl = pMdl->Next;
    }
    NTSTATUS status = f(*header, view);
    if (!NT_SUCCESS(status)) return status;
    offset += header->Size;
  }
  return STATUS_SUCCESS;
}

tRenderPin* CStreamProcessor::CreateRenderPin(const WAVEFORMATEXTENSIBLE& wfxClient, ULONG cbClientFormat) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(tRenderPin), kDriverTag);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, sizeof(tRenderPin));
  auto* pin = new (memory) tRenderPin{wfxClient, cbClientFormat, {}};
  if (!pin->path.InitEngine(&pin->wfxClient.Format)) {
    DestroyRenderPin(pin);
    return nullptr;
  }
  return pin;
}

void CStreamProcessor::DestroyRenderPin(tRenderPin* pPin) {
  if (pPin == nullptr) return;
  pPin->~tRenderPin();
  ExFreePoolWithTag(pPin, kDriverTag);
}

// Settings reach a path from one writer at a time: pin creation and control requests take turns.
void CStreamProcessor::ApplySetting(void* pContext, const PROPERTYKEY& key, DWORD value) {
  auto* self = static_cast<CStreamProcessor*>(pContext);
  ExAcquireFastMutex(&self->pinLock);
  self->pPending->path.ApplyParam(key, value);
  ExReleaseFastMutex(&self->pinLock);
}

bool CStreamProcessor::BeginSetUp() {
  ExAcquireFastMutex(&pinLock);
  const bool free = pActiveFile == nullptr && !bSettingUp;
  if (free) bSettingUp = true;
  ExReleaseFastMutex(&pinLock);
  return free;
}

NTSTATUS CStreamProcessor::OnPinCreate(PFILE_OBJECT pFile, ULONG pinId, KSDATAFORMAT* pFormat) {
  if (pinId != 0) return STATUS_SUCCESS;
  WAVEFORMATEXTENSIBLE wfx;
  ULONG cbWfx;
  NTSTATUS status = TakeClientFormat(pFormat, &wfx, &cbWfx);
  if (!NT_SUCCESS(status)) return status;
  if (!BeginSetUp()) return STATUS_DEVICE_BUSY;
  tRenderPin* pin = CreateRenderPin(wfx, cbWfx);
  ExAcquireFastMutex(&pinLock);
  if (pin != nullptr) {
    pPending = pin;
    pPendingFile = pFile;
  } else {
    bSettingUp = false;
  }
  ExReleaseFastMutex(&pinLock);
  if (pin == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Each stored setting (or its default) is applied as a control request would, and written back;
  // control requests meanwhile reach this path too.
  ReapplyStoredParameters(ApplySetting, this);
  RewriteToStereo(*pin, pFormat);
  // Without an equaliser or a reverb the pin still opens; those stages then stay out.
  pin->path.PreparePostStages(WaveOf(pFormat));
  return STATUS_SUCCESS;
}

NTSTATUS CStreamProcessor::OnPinCreated(PFILE_OBJECT pFile, ULONG pinId, KSDATAFORMAT* pFormat,
                                        NTSTATUS creationStatus) {
  if (pinId != 0) return STATUS_SUCCESS;
  ExAcquireFastMutex(&pinLock);
  tRenderPin* pin = nullptr;
  tRenderPin* old = nullptr;
  if (bSettingUp && pPending != nullptr && pPendingFile == pFile) {
    pin = pPending;
    pPending = nullptr;
    pPendingFile = nullptr;
    bSettingUp = false;
    if (NT_SUCCESS(creationStatus)) {
      old = pActive;
      pActive = pin;
      InterlockedExchangePointer(&pActiveFile, pFile);
    }
  }
  ExReleaseFastMutex(&pinLock);
  if (pin == nullptr) return STATUS_SUCCESS;
  // The request ends with the format the client asked for.
  std::memcpy(WaveOf(pFormat), &pin->wfxClient, pin->cbClientFormat);
  if (NT_SUCCESS(creationStatus)) {
    WriteParameterValue(&PKEY_Headphone_ActiveStreams, 1);
    DestroyRenderPin(old);
  } else {
    DestroyRenderPin(pin);
  }
  return STATUS_SUCCESS;
}

// Nothing in the system calls it. A pin's format never changes while it streams: with a pin open
// or being set up it is refused; otherwise it builds the engine for the format, as a creation
// would, and makes that the path in place.
NTSTATUS CStreamProcessor::OnPinReconfigure(ULONG pinId, KSDATAFORMAT* pFormat) {
  if (pinId != 0) return STATUS_SUCCESS;
  WAVEFORMATEXTENSIBLE wfx;
  ULONG cbWfx;
  NTSTATUS status = TakeClientFormat(pFormat, &wfx, &cbWfx);
  if (!NT_SUCCESS(status)) return status;
  if (!BeginSetUp()) return STATUS_INVALID_DEVICE_STATE;
  tRenderPin* pin = CreateRenderPin(wfx, cbWfx);
  if (pin != nullptr) RewriteToStereo(*pin, pFormat);
  ExAcquireFastMutex(&pinLock);
  tRenderPin* old = pin != nullptr ? pActive : nullptr;
  if (pin != nullptr) pActive = pin;
  bSettingUp = false;
  ExReleaseFastMutex(&pinLock);
  DestroyRenderPin(old);
  return pin != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Only the processed pin's close ends the active stream.
NTSTATUS CStreamProcessor::OnPinClose(PFILE_OBJECT pFile, ULONG) {
  ExAcquireFastMutex(&pinLock);
  const bool processed = pFile != nullptr && pActiveFile == pFile;
  if (processed) InterlockedExchangePointer(&pActiveFile, static_cast<PFILE_OBJECT>(nullptr));
  ExReleaseFastMutex(&pinLock);
  if (processed) WriteParameterValue(&PKEY_Headphone_ActiveStreams, 0);
  return STATUS_SUCCESS;
}

// Every write on the processed pin reaches the device below as the stereo it was opened with:
// processed, or only downmixed when the device is not the headset. The headers are checked
// before any data is touched, so a request goes down whole or fails whole. The path cannot change
// meanwhile: it is replaced only while no processed pin is open.
NTSTATUS CStreamProcessor::ProcessWriteStream(PFILE_OBJECT pFile, KSSTREAM_HEADER* pHeaders, ULONG cbHeaders,
                                              PMDL pMdl, BOOLEAN bProcess) {
  if (pFile == nullptr || ReadPointerAcquire(&pActiveFile) != pFile) return STATUS_SUCCESS;
  CRenderPath& path = pActive->path;
  // A header that claims more data than its buffer holds, or whose data is not aligned to its
  // 16-bit samples, fails the request.
  NTSTATUS status = ForEachBuffer(pHeaders, cbHeaders, pMdl, [](KSSTREAM_HEADER& header, void* pView) -> NTSTATUS {
    if (header.DataUsed > header.FrameExtent) return STATUS_INVALID_BUFFER_SIZE;
    if (reinterpret_cast<uintptr_t>(pView) % sizeof(int16_t) != 0) return STATUS_DATATYPE_MISALIGNMENT;
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(status)) return status;
  const ULONG cbFrame = path.engine.blockAccumulator.InputFrameBytes();
  return ForEachBuffer(pHeaders, cbHeaders, pMdl, [&](KSSTREAM_HEADER& header, void* pView) -> NTSTATUS {
    // Whole frames only: a partial frame left in the count would shift every later frame below.
    const ULONG cbUsed = pView == nullptr ? 0 : header.DataUsed / cbFrame * cbFrame;
    if (cbUsed == 0) {
      header.DataUsed = 0;
    } else {
      header.DataUsed = bProcess ? path.ProcessWriteData(pView, cbUsed) : path.DownmixWriteData(pView, cbUsed);
    }
    return STATUS_SUCCESS;
  });
}

NTSTATUS CStreamProcessor::DeviceControl(ULONG code, PVOID pSystemBuffer, PVOID, ULONG cbInput, ULONG cbOutput,
                                         ULONG_PTR* pInformation) {
  *pInformation = 0;
  if (code != IOCTL_PARAM_GET && code != IOCTL_PARAM_SET) return STATUS_INVALID_DEVICE_REQUEST;
  if (cbInput < sizeof(tEffectParam) || pSystemBuffer == nullptr) return STATUS_INVALID_PARAMETER;
  tEffectParam param;
  std::memcpy(&param, pSystemBuffer, sizeof param);
  const PROPERTYKEY key{param.fmtid, param.pid};
  if (code == IOCTL_PARAM_GET) {
    // The answer is copied back into the caller's buffer: it must hold it.
    if (cbOutput < sizeof(DWORD)) return STATUS_BUFFER_TOO_SMALL;
    DWORD value = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (key == PKEY_Headphone_MultichannelInput) {
      ExAcquireFastMutex(&pinLock);
      value = pActive != nullptr && pActive->path.engine.IsMultichannelDetected() ? 1 : 0;
      ExReleaseFastMutex(&pinLock);
    } else {
      // A key never written answers what the processing starts from (flat equaliser bands), so a
      // client that reads, changes and writes back a setting keeps the rest of it as it sounds.
      const tEffectKeyInfo* info = FindEffectKey(key);
      status = ReadParameterValue(&key, &value, info != nullptr ? info->dwDriverDefault : 0);
      if (!NT_SUCCESS(status)) value = 0;
    }
    std::memcpy(pSystemBuffer, &value, sizeof value);
    *pInformation = sizeof(DWORD);
    return status;
  }
  // The processed pin's path, and one being built meanwhile, follow the setting at once.
  ExAcquireFastMutex(&pinLock);
  for (tRenderPin* pin : {pActive, pPending}) {
    if (pin != nullptr) pin->path.ApplyParam(key, param.dwValue);
  }
  ExReleaseFastMutex(&pinLock);
  NTSTATUS status = WriteParameterValue(&key, param.dwValue);
  *pInformation = cbOutput >= sizeof(DWORD) ? sizeof(DWORD) : 0;
  return status;
}

NTSTATUS CStreamProcessor::PinDataIntersection(ULONG pinId, const KSDATARANGE_AUDIO* pRange, ULONG cbOutput,
                                               PVOID pOutput, ULONG* pcbResult, BOOLEAN* pHandled) {
  *pHandled = FALSE;
  if (pinId != 0) return STATUS_SUCCESS;
  const KSDATARANGE& range = pRange->DataRange;
  if (range.MajorFormat != KSDATAFORMAT_TYPE_AUDIO && range.MajorFormat != GUID_NULL) return STATUS_NO_MATCH;
  if (range.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) return STATUS_NOT_SUPPORTED;
  *pHandled = TRUE;
  *pcbResult = kIntersectionBytes;
  if (cbOutput == 0) return STATUS_BUFFER_OVERFLOW;
  if (cbOutput < kIntersectionBytes) return STATUS_BUFFER_TOO_SMALL;
  ULONG channels = pRange->MaximumChannels & ~1u;
  if (channels < 2) return STATUS_NO_MATCH;
  if (channels > 6) channels = 6;
  if (pRange->MinimumSampleFrequency > 48000 || pRange->MaximumSampleFrequency < 48000) return STATUS_NO_MATCH;

  KSDATAFORMAT_WAVEFORMATEXTENSIBLE answer{};
  answer.DataFormat = PIN_DATA_RANGE.DataRange;
  answer.DataFormat.FormatSize = kIntersectionBytes;
  WAVEFORMATEXTENSIBLE& x = answer.WaveFormatExt;
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  x.Format.nChannels = static_cast<WORD>(channels);
  x.Format.nSamplesPerSec = 48000;
  x.Format.wBitsPerSample = 16;
  x.Format.nBlockAlign = static_cast<WORD>(2 * channels);
  x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * 48000u;
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = 16;
  x.dwChannelMask = channels == 2 ? 0x3 : channels == 4 ? 0x33 : 0x3F;
  x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  answer.DataFormat.SampleSize = x.Format.nBlockAlign;
  std::memcpy(pOutput, &answer, sizeof answer);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamProcessor::PinDataRanges(ULONG pinId, ULONG cbOutput, PVOID pOutput, ULONG* pcbResult,
                                         BOOLEAN* pHandled) {
  *pHandled = FALSE;
  if (pinId != 0) return STATUS_SUCCESS;
  *pHandled = TRUE;
  *pcbResult = kDataRangesBytes;
  if (cbOutput == 0) return STATUS_BUFFER_OVERFLOW;
  if (cbOutput < kDataRangesBytes) return STATUS_BUFFER_TOO_SMALL;
  KSMULTIPLE_ITEM item{kDataRangesBytes, 1};
  std::memcpy(pOutput, &item, sizeof item);
  std::memcpy(static_cast<uint8_t*>(pOutput) + sizeof item, &PIN_DATA_RANGE, sizeof PIN_DATA_RANGE);
  return STATUS_SUCCESS;
}

}  // namespace

const KSDATARANGE_AUDIO PIN_DATA_RANGE = {
    {sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
     KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    6, 16, 16, 48000, 48000};

NTSTATUS CreateStreamProcessor(IStreamProcessor** ppObject, ULONG* pcbSize, POOL_TYPE poolType) {
  void* memory = ExAllocatePoolWithTag(poolType, sizeof(CStreamProcessor), kDriverTag);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(memory, 0, sizeof(CStreamProcessor));
  auto* object = new (memory) CStreamProcessor();
  if (ppObject != nullptr) *ppObject = object;
  if (pcbSize != nullptr) *pcbSize = sizeof(CStreamProcessor);
  return STATUS_SUCCESS;
}

void DestroyStreamProcessor(IStreamProcessor* pObject) {
  if (pObject == nullptr) return;
  auto* object = static_cast<CStreamProcessor*>(pObject);
  object->~CStreamProcessor();
  ExFreePoolWithTag(object, kDriverTag);
}
