#include "stream_processor.h"

#include <cstring>
#include <new>

#include "effect_keys/effect_keys.h"
#include "parameter_store.h"
#include "pool_hooks.h"

namespace {

constexpr ULONG kWaveOffset = sizeof(KSDATAFORMAT);
constexpr ULONG kIntersectionBytes = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
constexpr ULONG kDataRangesBytes = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);

class CStreamProcessor final : public IStreamProcessor {
 public:
  NTSTATUS Reset() override;
  NTSTATUS Shutdown() override { return STATUS_SUCCESS; }
  NTSTATUS OnPinCreate(ULONG pinId, KSDATAFORMAT* pFormat) override;
  NTSTATUS OnPinCreated(ULONG pinId, KSDATAFORMAT* pFormat, NTSTATUS creationStatus) override;
  NTSTATUS OnPinReconfigure(ULONG pinId, KSDATAFORMAT* pFormat) override;
  NTSTATUS OnPinClose(ULONG pinId) override;
  NTSTATUS ProcessWriteStream(ULONG pinId, KSSTREAM_HEADER* pHeaders, ULONG cbHeaders,
                              const KSDATAFORMAT* pFormat) override;
  NTSTATUS DeviceControl(ULONG code, PVOID pSystemBuffer, PVOID pType3InputBuffer, ULONG cbInput, ULONG cbOutput,
                         ULONG_PTR* pInformation) override;
  NTSTATUS PinDataIntersection(ULONG pinId, const KSDATARANGE_AUDIO* pRange, ULONG cbOutput, PVOID pOutput,
                               ULONG* pcbResult, BOOLEAN* pHandled) override;
  NTSTATUS PinDataRanges(ULONG pinId, ULONG cbOutput, PVOID pOutput, ULONG* pcbResult, BOOLEAN* pHandled) override;
  virtual ~CStreamProcessor() = default;

 private:
  NTSTATUS TakeClientFormat(const KSDATAFORMAT* pFormat);
  void RewriteToStereo(KSDATAFORMAT* pFormat);
  static void ApplySetting(void* pContext, const PROPERTYKEY& key, DWORD value);

  WAVEFORMATEXTENSIBLE wfxClient;
  ULONG cbClientFormat;  // the bytes of wfxClient that came from the client's format
  CRenderPath path;      // the engine, the equaliser and the reverb with their parameters
};

WAVEFORMATEX* WaveOf(KSDATAFORMAT* pFormat) {
  return reinterpret_cast<WAVEFORMATEX*>(reinterpret_cast<uint8_t*>(pFormat) + kWaveOffset);
}

bool IsExtensible(const WAVEFORMATEX& wave, ULONG cbAvailable) {
  return wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= 22 && cbAvailable >= sizeof(WAVEFORMATEXTENSIBLE);
}

NTSTATUS CStreamProcessor::Reset() {
  std::memset(&wfxClient, 0, sizeof wfxClient);
  cbClientFormat = 0;
  return STATUS_SUCCESS;
}

// Keeps the client's wave format, as far as the format record really holds it.
NTSTATUS CStreamProcessor::TakeClientFormat(const KSDATAFORMAT* pFormat) {
  if (pFormat->FormatSize < kWaveOffset + sizeof(WAVEFORMATEX)) return STATUS_INVALID_PARAMETER;
  ULONG cbAvailable = pFormat->FormatSize - kWaveOffset;
  WAVEFORMATEX wave;
  std::memcpy(&wave, reinterpret_cast<const uint8_t*>(pFormat) + kWaveOffset, sizeof wave);
  ULONG cbWave = sizeof(WAVEFORMATEX) + wave.cbSize;
  if (cbWave > cbAvailable) return STATUS_INVALID_PARAMETER;
  std::memset(&wfxClient, 0, sizeof wfxClient);
  cbClientFormat = cbWave < sizeof wfxClient ? cbWave : sizeof wfxClient;
  std::memcpy(&wfxClient, reinterpret_cast<const uint8_t*>(pFormat) + kWaveOffset, cbClientFormat);
  const WAVEFORMATEX& f = wfxClient.Format;
  bool pcm = f.wFormatTag == WAVE_FORMAT_PCM ||
             (IsExtensible(f, cbClientFormat) && wfxClient.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
  if (!pcm || f.nChannels < 2 || f.nChannels > 6 || f.wBitsPerSample != 16 || f.nSamplesPerSec != 48000) {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

void CStreamProcessor::RewriteToStereo(KSDATAFORMAT* pFormat) {
  WAVEFORMATEX* wave = WaveOf(pFormat);
  const ULONG oldChannels = wfxClient.Format.nChannels;
  if (oldChannels <= 2) return;
  const ULONG channels = path.engine.GetOutputChannels();
  wave->nChannels = static_cast<WORD>(channels);
  wave->nAvgBytesPerSec = channels * wfxClient.Format.nAvgBytesPerSec / oldChannels;
  wave->nBlockAlign = static_cast<WORD>(channels * wfxClient.Format.nBlockAlign / oldChannels);
  if (IsExtensible(wfxClient.Format, cbClientFormat)) {
    reinterpret_cast<WAVEFORMATEXTENSIBLE*>(wave)->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  }
}

void CStreamProcessor::ApplySetting(void* pContext, const PROPERTYKEY& key, DWORD value) {
  static_cast<CStreamProcessor*>(pContext)->path.ApplyParam(key, value);
}

NTSTATUS CStreamProcessor::OnPinCreate(ULONG pinId, KSDATAFORMAT* pFormat) {
  if (pinId != 0) return STATUS_SUCCESS;
  NTSTATUS status = TakeClientFormat(pFormat);
  if (!NT_SUCCESS(status)) return status;
  if (!path.InitEngine(&wfxClient.Format)) return STATUS_INSUFFICIENT_RESOURCES;
  // Each stored setting (or its default) is applied as a control request would, and written back.
  ReapplyStoredParameters(ApplySetting, this);
  RewriteToStereo(pFormat);
  WriteParameterValue(&PKEY_Headphone_ActiveStreams, 1);
  // Without an equaliser or a reverb buffer the pin still opens; those stages then stay out.
  path.PreparePostStages(WaveOf(pFormat));
  return STATUS_SUCCESS;
}

NTSTATUS CStreamProcessor::OnPinCreated(ULONG pinId, KSDATAFORMAT* pFormat, NTSTATUS) {
  if (pinId == 0) std::memcpy(WaveOf(pFormat), &wfxClient, cbClientFormat);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamProcessor::OnPinReconfigure(ULONG pinId, KSDATAFORMAT* pFormat) {
  if (pinId != 0) return STATUS_SUCCESS;
  NTSTATUS status = TakeClientFormat(pFormat);
  if (!NT_SUCCESS(status)) return status;
  if (!path.InitEngine(&wfxClient.Format)) return STATUS_INSUFFICIENT_RESOURCES;
  RewriteToStereo(pFormat);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamProcessor::OnPinClose(ULONG) {
  WriteParameterValue(&PKEY_Headphone_ActiveStreams, 0);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamProcessor::ProcessWriteStream(ULONG pinId, KSSTREAM_HEADER* pHeaders, ULONG cbHeaders,
                                              const KSDATAFORMAT* pFormat) {
  if (pinId != 0) return STATUS_SUCCESS;
  if (pFormat->SubFormat != KSDATAFORMAT_SUBTYPE_PCM || pFormat->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX ||
      pFormat->FormatSize < kWaveOffset + sizeof(WAVEFORMATEX) || !path.engine.blockAccumulator.IsAttached()) {
    return STATUS_SUCCESS;
  }
  const ULONG cbFrame = path.engine.blockAccumulator.InputFrameBytes();
  for (ULONG i = 0; i < cbHeaders / sizeof(KSSTREAM_HEADER); ++i) {
    KSSTREAM_HEADER& header = pHeaders[i];
    // A header that claims more data than its buffer holds, or whose buffer is not aligned to its
    // 16-bit samples, is left for the device below to refuse.
    if (header.Data == nullptr || header.DataUsed == 0 || header.DataUsed > header.FrameExtent ||
        reinterpret_cast<uintptr_t>(header.Data) % sizeof(int16_t) != 0) {
      continue;
    }
    // Whole frames only: a partial frame left in the count would shift every later frame below.
    header.DataUsed = path.ProcessWriteData(header.Data, header.DataUsed / cbFrame * cbFrame);
  }
  return STATUS_SUCCESS;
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
      value = path.engine.IsMultichannelDetected() ? 1 : 0;
    } else {
      status = ReadParameterValue(&key, &value, 0);
      if (!NT_SUCCESS(status)) value = 0;
    }
    std::memcpy(pSystemBuffer, &value, sizeof value);
    *pInformation = sizeof(DWORD);
    return status;
  }
  path.ApplyParam(key, param.dwValue);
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
