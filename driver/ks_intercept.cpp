// Kernel-streaming interception: the render pin's creation, format queries, write streams and
// closing, on their way to the USB audio driver below.
#include <cstring>

#include "driver/filter.h"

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

// The property is taken into the driver's own memory and the answer written out in one copy, both
// right after their probes: a user-mode caller's buffers may change or go at any moment.
NTSTATUS HandlePinPropertyGet(tFilterDeviceExtension* ext, KPROCESSOR_MODE mode, const void* pProperty, ULONG cbInput,
                              void* pOutput, ULONG cbOutput, BOOLEAN* pHandled, ULONG* pcbResult) {
  *pHandled = FALSE;
  *pcbResult = 0;
  if (pProperty == nullptr || cbInput < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
  union {
    KSP_PIN pin;
    uint8_t abBytes[kIntersectionInputBytes];
  } input{};
  try {
    if (mode == UserMode) {
      ProbeForRead(pProperty, cbInput, alignof(ULONG));
      ProbeForWrite(pOutput, cbOutput, 1);
    }
    std::memcpy(input.abBytes, pProperty, cbInput < sizeof input ? cbInput : sizeof input);
  } catch (const NtStatusException& e) {
    *pHandled = TRUE;  // never passed on with buffers that failed their probe
    return e.Status;
  }
  const KSPROPERTY& property = input.pin.Property;
  if (property.Flags != KSPROPERTY_TYPE_GET || property.Set != KSPROPSETID_Pin) return STATUS_SUCCESS;
  IStreamProcessor* processor = ext->pProcessor;
  uint8_t answer[sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)];
  NTSTATUS status;
  switch (property.Id) {
    case KSPROPERTY_PIN_DATAINTERSECTION: {
      if (cbInput < kIntersectionInputBytes || processor == nullptr) return STATUS_SUCCESS;
      KSDATARANGE_AUDIO range;
      std::memcpy(&range, input.abBytes + sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), sizeof range);
      status = processor->PinDataIntersection(input.pin.PinId, &range, cbOutput, answer, pcbResult, pHandled);
      break;
    }
    case KSPROPERTY_PIN_PROPOSEDATAFORMAT:
      *pHandled = TRUE;
      return STATUS_NOT_SUPPORTED;
    case KSPROPERTY_PIN_DATARANGES:
    case KSPROPERTY_PIN_CONSTRAINEDDATARANGES:
      if (cbInput < sizeof(KSP_PIN) || processor == nullptr) return STATUS_SUCCESS;
      status = processor->PinDataRanges(input.pin.PinId, cbOutput, answer, pcbResult, pHandled);
      break;
    default:
      return STATUS_SUCCESS;
  }
  if (*pHandled && status == STATUS_SUCCESS) {
    try {
      std::memcpy(pOutput, answer, *pcbResult);
    } catch (const NtStatusException& e) {
      *pcbResult = 0;
      return e.Status;
    }
  }
  return status;
}

// A write request on an audio pin: its headers and data buffers are probed and the buffers
// locked, whatever pin it is on; a request whose probe fails goes no further (nothing may use
// buffers that failed their probe). On the processed render pin the data is then processed in
// place, through the buffers' locked views. A failure status fails the request.
NTSTATUS HandleWriteStream(tFilterDeviceExtension* ext, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  tAudioPin pin;
  if (!FindAudioPin(file, &pin)) return STATUS_SUCCESS;
  // Headers of any size from 56 bytes up (they may carry extensions), each stepped over by its Size.
  NTSTATUS status = KsProbeStreamIrp(irp,
                                     KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK |
                                         KSPROBE_SYSTEMADDRESS | KSPROBE_MODIFY,
                                     0);
  if (!NT_SUCCESS(status) || ext->pProcessor == nullptr) return status;
  return ext->pProcessor->ProcessWriteStream(
      file, static_cast<KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer),
      IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength, irp->MdlAddress,
      ReadInterlocked(&ext->bProcessingEnabled) != 0);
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
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (audioPin) {
    status = processor->OnPinCreate(file, pin.pinId, &pin.format.header);
    if (!NT_SUCCESS(status)) return CompleteAndRelease(ext, irp, status);
    pin.WriteBack();
  }
  status = ForwardAndWait(ext, irp);
  if (audioPin) {
    processor->OnPinCreated(file, pin.pinId, &pin.format.header, status);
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
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (ext->pProcessor != nullptr && FindAudioPin(file, &pin)) ext->pProcessor->OnPinClose(file, pin.pinId);
  return PassDown(ext, irp);
}

NTSTATUS FilterDispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return ControlDispatchCreateClose(device, irp);
  return FilterDispatchPassThrough(device, irp);
}

// The stream processor is used only under the remove lock, so removal cannot free it meanwhile.
// Writes are handled in every plug-and-play state: a pin opened as stereo gets stereo whatever
// state its device has moved to meanwhile.
NTSTATUS FilterDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return ControlDispatchDeviceControl(device, irp);
  tFilterDeviceExtension* ext = FilterOf(device);
  irp->IoStatus.Information = 0;
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_KS_WRITE_STREAM) {
    status = HandleWriteStream(ext, irp);
    if (!NT_SUCCESS(status)) return CompleteAndRelease(ext, irp, status);
  } else if (code == IOCTL_KS_PROPERTY && ReadInterlocked(&ext->iPnpState) == kPnpStarted) {
    BOOLEAN handled = FALSE;
    ULONG cbResult = 0;
    status = HandlePinPropertyGet(ext, irp->RequestorMode, location->Parameters.DeviceIoControl.Type3InputBuffer,
                                  location->Parameters.DeviceIoControl.InputBufferLength, irp->UserBuffer,
                                  location->Parameters.DeviceIoControl.OutputBufferLength, &handled, &cbResult);
    if (handled) return CompleteAndRelease(ext, irp, status, cbResult);
  }
  return PassDown(ext, irp);
}
