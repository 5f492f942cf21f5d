// The driver's per-device processing object: it accepts the render pin's format, applies the
// stored settings, has the device below opened as stereo, and processes every write request in
// place; it also answers the pin's format queries and the control device's parameter requests.
#pragma once

#include "base/mmreg.h"
#include "kernel/wdm.h"
#include "kernel/ks.h"
#include "render_path.h"

#include "control_requests.h"

static_assert(IOCTL_PARAM_GET == CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS) &&
              IOCTL_PARAM_SET == CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS));

class IStreamProcessor {
 public:
  virtual NTSTATUS Reset() = 0;
  virtual NTSTATUS Shutdown() = 0;
  // pFormat is an aligned copy of the pin's data format: the KSDATAFORMAT header, then at least
  // the bytes of the wave format its FormatSize declares, up to a WAVEFORMATEXTENSIBLE.
  virtual NTSTATUS OnPinCreate(ULONG pinId, KSDATAFORMAT* pFormat) = 0;
  virtual NTSTATUS OnPinCreated(ULONG pinId, KSDATAFORMAT* pFormat, NTSTATUS creationStatus) = 0;
  virtual NTSTATUS OnPinReconfigure(ULONG pinId, KSDATAFORMAT* pFormat) = 0;
  virtual NTSTATUS OnPinClose(ULONG pinId) = 0;
  // cbHeaders bytes of whole KSSTREAM_HEADERs, each with its Size checked by the caller.
  virtual NTSTATUS ProcessWriteStream(ULONG pinId, KSSTREAM_HEADER* pHeaders, ULONG cbHeaders,
                                      const KSDATAFORMAT* pFormat) = 0;
  virtual NTSTATUS DeviceControl(ULONG code, PVOID pSystemBuffer, PVOID pType3InputBuffer, ULONG cbInput,
                                 ULONG cbOutput, ULONG_PTR* pInformation) = 0;
  virtual NTSTATUS PinDataIntersection(ULONG pinId, const KSDATARANGE_AUDIO* pRange, ULONG cbOutput, PVOID pOutput,
                                       ULONG* pcbResult, BOOLEAN* pHandled) = 0;
  virtual NTSTATUS PinDataRanges(ULONG pinId, ULONG cbOutput, PVOID pOutput, ULONG* pcbResult, BOOLEAN* pHandled) = 0;

 protected:
  ~IStreamProcessor() = default;
};

// The data range the render pin offers: 16-bit PCM at 48000 Hz, up to 6 channels.
extern const KSDATARANGE_AUDIO PIN_DATA_RANGE;  // in the driver module

// Allocates (zeroed, non-paged, tag "TFil") and constructs a stream processor.
// STATUS_INSUFFICIENT_RESOURCES when the pool has no room.
NTSTATUS CreateStreamProcessor(IStreamProcessor** ppObject, ULONG* pcbSize, POOL_TYPE poolType);
void DestroyStreamProcessor(IStreamProcessor* pObject);
typedef NTSTATUS (*PFN_CREATE_STREAM_PROCESSOR)(IStreamProcessor**, ULONG*, POOL_TYPE);
