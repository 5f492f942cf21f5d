// Kernel-streaming interception: the render pin's creation, format queries, write streams and
// closing, on their way to the USB audio driver below.
#include <cstring>

#include "filter.h"

namespace {

constexpr ULONG kConnectOffset = KSSTRING_Pin_Bytes + sizeof(WCHAR);
constexpr ULONG kPinIdOffset = kConnectOffset + offsetof(KSPIN_CONNECT, PinId);
constexpr ULONG kFormatOffset = kConnectOffset + sizeof(KSPIN_CONNECT);
constexpr ULONG kIntersectionInputBytes = sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);

// An aligned copy of a pin's data format: the header and as much of its wave format as the
// stream processor looks at.
union tPinFormat {
  KSDATAFORMAT header;
  uint8_t abBytes[sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)];
};

// A request on an audio pin: the file's name is a pin-create name holding the whole connect
// record and the whole data format its FormatSize declares, with the audio major format.
struct tAudioPin {
  ULONG pinId;
  uint8_t* pNameFormat;  // the format inside the name (unaligned)
  ULONG cbCopied;        // bytes of it held in format
  tPinFormat format;

  void WriteBack() const { std::memcpy(pNameFormat, format.abBytes, cbCopied); }
};

bool FindAudioPin(PFILE_OBJECT file, tAudioPin* pPin) {
  if (file == nullptr || file->FileName.Buffer == nullptr) return false;
  auto* name = reinterpret_cast<uint8_t*>(file->FileName.Buffer);
  ULONG cbName = file->FileName.Length;
  if (cbName < kFormatOffset + sizeof(KSDATAFORMAT) || std::memcmp(name, KSSTRING_Pin, KSSTRING_Pin_Bytes) != 0) {
    return false;
  }
  std::memset(&pPin->format, 0, sizeof pPin->format);
  std::memcpy(&pPin->format.header, name + kFormatOffset, sizeof(KSDATAFORMAT));
  const KSDATAFORMAT& header = pPin->format.header;
  if (header.FormatSize < sizeof(KSDATAFORMAT) || header.FormatSize > cbName - kFormatOffset ||
      header.MajorFormat != KSDATAFORMAT_TYPE_AUDIO) {
    return false;
  }
  std::memcpy(&pPin->pinId, name + kPinIdOffset, sizeof(ULONG));
  pPin->pNameFormat = name + kFormatOffset;
  pPin->cbCopied = header.FormatSize < sizeof pPin->format ? header.FormatSize : sizeof pPin->format;
  std::memcpy(pPin->format.abBytes, pPin->pNameFormat, pPin->cbCopied);
  return true;
}

NTSTATUS HandlePinPropertyGet(tFilterDeviceExtension* ext, KPROCESSOR_MODE mode, const void* pProperty, ULONG cbInput,
                              void* pOutput, ULONG cbOutput, BOOLEAN* pHandled, ULONG* pcbResult) {
  *pHandled = FALSE;
  *pcbResult = 0;
  if (pProperty == nullptr || cbInput < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
  if (mode == UserMode) {
    try {
      ProbeForRead(pProperty, cbInput, alignof(ULONG));
      ProbeForWrite(pOutput, cbOutput, 1);
    } catch (const NtStatusException& e) {
      *pHandled = TRUE;  // never passed on with buffers that failed their probe
      return e.Status;
    }
  }
  KSPROPERTY property;
  std::memcpy(&property, pProperty, sizeof property);
  if (property.Flags != KSPROPERTY_TYPE_GET || property.Set != KSPROPSETID_Pin) return STATUS_SUCCESS;
  IStreamProcessor* processor = ext->pProcessor;
  const auto* input = static_cast<const uint8_t*>(pProperty);
  KSP_PIN pin{};
  switch (property.Id) {
    case KSPROPERTY_PIN_DATAINTERSECTION: {
      if (cbInput < kIntersectionInputBytes || processor == nullptr) return STATUS_SUCCESS;
      KSDATARANGE_AUDIO range;
      std::memcpy(&pin, input, sizeof pin);
      std::memcpy(&range, input + sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), sizeof range);
      return processor->PinDataIntersection(pin.PinId, &range, cbOutput, pOutput, pcbResult, pHandled);
    }
    case KSPROPERTY_PIN_PROPOSEDATAFORMAT:
      *pHandled = TRUE;
      return STATUS_NOT_SUPPORTED;
    case KSPROPERTY_PIN_DATARANGES:
    case KSPROPERTY_PIN_CONSTRAINEDDATARANGES:
      if (cbInput < sizeof(KSP_PIN) || processor == nullptr) return STATUS_SUCCESS;
      std::memcpy(&pin, input, sizeof pin);
      return processor->PinDataRanges(pin.PinId, cbOutput, pOutput, pcbResult, pHandled);
    default:
      return STATUS_SUCCESS;
  }
}

// Processes a write request's data in place when it is on the render pin of a processed device.
// A request whose headers fail their checks is passed on unprocessed.
NTSTATUS HandleWriteStream(tFilterDeviceExtension* ext, PIRP irp) {
  tAudioPin pin;
  if (!FindAudioPin(IoGetCurrentIrpStackLocation(irp)->FileObject, &pin)) return STATUS_SUCCESS;
  NTSTATUS status = KsProbeStreamIrp(irp,
                                     KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK |
                                         KSPROBE_SYSTEMADDRESS | KSPROBE_MODIFY,
                                     sizeof(KSSTREAM_HEADER));
  if (!NT_SUCCESS(status)) return status;
  if (ext->pProcessor == nullptr || !ReadInterlocked(&ext->bProcessingEnabled)) return STATUS_SUCCESS;
  ULONG cbHeaders = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  auto* headers = static_cast<KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
  // A kernel-mode sender's headers are used where they are: check their sizes here.
  if (cbHeaders == 0 || cbHeaders % sizeof(KSSTREAM_HEADER) != 0) return STATUS_INVALID_BUFFER_SIZE;
  for (ULONG i = 0; i < cbHeaders / sizeof(KSSTREAM_HEADER); ++i) {
    if (headers[i].Size != sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
  }
  return ext->pProcessor->ProcessWriteStream(pin.pinId, headers, cbHeaders, &pin.format.header);
}

}  // namespace

NTSTATUS FilterDispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return ControlDispatchCreateClose(device, irp);
  tFilterDeviceExtension* ext = FilterOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  tAudioPin pin;
  IStreamProcessor* processor = ext->pProcessor;
  bool audioPin = processor != nullptr && FindAudioPin(IoGetCurrentIrpStackLocation(irp)->FileObject, &pin);
  if (audioPin) {
    status = processor->OnPinCreate(pin.pinId, &pin.format.header);
    if (!NT_SUCCESS(status)) return CompleteAndRelease(ext, irp, status);
    pin.WriteBack();
  }
  status = ForwardAndWait(ext, irp);
  if (audioPin) {
    processor->OnPinCreated(pin.pinId, &pin.format.header, status);
    pin.WriteBack();
  }
  return CompleteAndRelease(ext, irp, status, irp->IoStatus.Information);
}

NTSTATUS FilterDispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return ControlDispatchCreateClose(device, irp);
  tFilterDeviceExtension* ext = FilterOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  tAudioPin pin;
  if (ext->pProcessor != nullptr && FindAudioPin(IoGetCurrentIrpStackLocation(irp)->FileObject, &pin)) {
    ext->pProcessor->OnPinClose(pin.pinId);
  }
  return PassDown(ext, irp);
}

NTSTATUS FilterDispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return ControlDispatchCreateClose(device, irp);
  return FilterDispatchPassThrough(device, irp);
}

// The stream processor is used only under the remove lock, so removal cannot free it meanwhile.
NTSTATUS FilterDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return ControlDispatchDeviceControl(device, irp);
  tFilterDeviceExtension* ext = FilterOf(device);
  irp->IoStatus.Information = 0;
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  if (ReadInterlocked(&ext->iPnpState) == kPnpStarted) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_KS_PROPERTY) {
      BOOLEAN handled = FALSE;
      ULONG cbResult = 0;
      status = HandlePinPropertyGet(ext, irp->RequestorMode, location->Parameters.DeviceIoControl.Type3InputBuffer,
                                    location->Parameters.DeviceIoControl.InputBufferLength, irp->UserBuffer,
                                    location->Parameters.DeviceIoControl.OutputBufferLength, &handled, &cbResult);
      if (handled) return CompleteAndRelease(ext, irp, status, cbResult);
    } else if (code == IOCTL_KS_WRITE_STREAM) {
      HandleWriteStream(ext, irp);
    }
  }
  return PassDown(ext, irp);
}
