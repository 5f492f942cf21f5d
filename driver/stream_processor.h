// The driver's per-device processing object: it accepts the render pin's format, applies the
// stored settings, has the device below opened as stereo, and processes every write request in
// place; it also answers the pin's format queries and the control device's parameter requests.
#pragma once

#include <ks.h>
#include <mmreg.h>
#include <wdm.h>
#include "driver/render_path.h"

#include "effect_keys/control_requests.h"

static_assert(IOCTL_PARAM_GET == CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS) &&
              IOCTL_PARAM_SET == CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS));

// Pins are known by their file objects: the pin-create name says which pin a request is on, the
// file object which instance of it.
class IStreamProcessor {
 public:
  virtual NTSTATUS Reset() = 0;
  virtual NTSTATUS Shutdown() = 0;
  // pFormat is an aligned copy of the pin's data format: the KSDATAFORMAT header, then at least
  // the bytes of the wave format its FormatSize declares, up to a WAVEFORMATEXTENSIBLE.
  virtual NTSTATUS OnPinCreate(PFILE_OBJECT pFile, ULONG pinId, KSDATAFORMAT* pFormat) = 0;
  virtual NTSTATUS OnPinCreated(PFILE_OBJECT pFile, ULONG pinId, KSDATAFORMAT* pFormat, NTSTATUS creationStatus) = 0;
  virtual NTSTATUS OnPinReconfigure(ULONG pinId, KSDATAFORMAT* pFormat) = 0;
  virtual NTSTATUS OnPinClose(PFILE_OBJECT pFile, ULONG pinId) = 0;
  // A write request on the file: cbHeaders bytes of headers that KsProbeStreamIrp found to fit,
  // and the chain of their buffers' locked MDLs (one per header with a FrameExtent). bProcess
  // clear: the device is not the headset, and the stream is only brought to the device's format.
  // A failure status fails the request; nothing of it may go down then.
  virtual NTSTATUS ProcessWriteStream(PFILE_OBJECT pFile, KSSTREAM_HEADER* pHeaders, ULONG cbHeaders, PMDL pMdl,
                                      BOOLEAN bProcess) = 0;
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
