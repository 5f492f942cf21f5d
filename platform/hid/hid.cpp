// The HID class interface over the simulated controllers: "\\?\hid#..." paths open a controller,
// and the HidD_ calls exchange its attributes, strings and reports.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <hidsdi.h>
#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/hid/controllers.h"

// The same class GUID that ends every controller path built in controllers.cpp.
const GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

void HidD_GetHidGuid(GUID* HidGuid) {
  if (HidGuid != nullptr) *HidGuid = GUID_DEVINTERFACE_HID;
}

// The magic lets the free and GetCaps calls reject a pointer that did not come from
// HidD_GetPreparsedData.
struct _HIDP_PREPARSED_DATA {
  static constexpr uint32_t kMagic = 0x48696450;  // "HidP"
  uint32_t magic = kMagic;
  HIDP_CAPS caps{};
};

namespace {

// An opened controller: the handle keeps the device's node, so it answers even after a test
// removed the controller (as an open handle on a departed device still answers, with failures).
class CHidHandle final : public CSimHandleObject {
 public:
  explicit CHidHandle(std::shared_ptr<const tSimHidNode> n) : node(std::move(n)) {}
  const std::shared_ptr<const tSimHidNode> node;
};

// Sets ERROR_INVALID_HANDLE for a handle that is not an open controller, so callers just return
// FALSE.
std::shared_ptr<CHidHandle> FindDevice(HANDLE handle) {
  auto device = SimReferenceHandleAs<CHidHandle>(handle);
  if (device == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return device;
}

BOOLEAN Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Memory that runs out gives INVALID_HANDLE_VALUE with ERROR_NOT_ENOUGH_MEMORY.
HANDLE OpenHidPath(LPCWSTR path, DWORD, DWORD, DWORD creationDisposition, DWORD) {
  // An injected open failure is checked first and answers ERROR_ACCESS_DENIED, not the
  // out-of-memory error.
  if (SimHidCallFails(kSimHidOpen)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return FailOnOutOfMemory(INVALID_HANDLE_VALUE, [&] {
    // Only OPEN_EXISTING can find a controller; any other disposition ends in
    // ERROR_FILE_NOT_FOUND.
    if (creationDisposition == OPEN_EXISTING) {
      for (const auto& node : SimHidNodes()) {
        // Paths match without regard to case.
        if (WideCompareNoCase(node->path.c_str(), path) != 0) continue;
        if (node->controller.bOpenFails) {
          SetLastError(ERROR_SHARING_VIOLATION);
          return INVALID_HANDLE_VALUE;
        }
        HANDLE handle = SimInsertHandle(std::make_shared<CHidHandle>(node));
        SetLastError(ERROR_SUCCESS);
        return handle;
      }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  });
}

struct tRegisterHidPaths {
  // Registered during static initialisation, so opening any path with this prefix reaches
  // OpenHidPath.
  tRegisterHidPaths() { SimRegisterPathOpener(u"\\\\?\\hid#", OpenHidPath); }
} g_registerHidPaths;

}  // namespace

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
  auto device = FindDevice(HidDeviceObject);
  if (device == nullptr) return FALSE;
  if (Attributes == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The handle and argument checks come first, so only calls that reach this point are counted and
  // can take an injected failure.
  if (SimHidCallFails(kSimHidGetAttributes)) return Fail(ERROR_GEN_FAILURE);
  Attributes->Size = sizeof *Attributes;
  Attributes->VendorID = device->node->controller.wVendorId;
  Attributes->ProductID = device->node->controller.wProductId;
  Attributes->VersionNumber = device->node->controller.wVersion;
  return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  auto device = FindDevice(HidDeviceObject);
  if (device == nullptr) return FALSE;
  if (PreparsedData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // An injected failure here reports ERROR_NOT_ENOUGH_MEMORY, the same as a real allocation
  // failure below.
  if (SimHidCallFails(kSimHidGetPreparsedData)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // From the heap as the HID library takes it (not operator new): null when memory runs out.
  void* block = std::malloc(sizeof(_HIDP_PREPARSED_DATA));
  if (block == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Built in place in the malloc block; HidD_FreePreparsedData destroys it and frees with
  // std::free, and SimHidCountObject tracks blocks not yet freed.
  auto* data = new (block) _HIDP_PREPARSED_DATA;
  data->caps.UsagePage = 0xFF00;  // vendor-defined
  data->caps.Usage = 0x01;
  data->caps.InputReportByteLength = device->node->controller.cbInputReport;
  data->caps.OutputReportByteLength = device->node->controller.cbOutputReport;
  *PreparsedData = data;
  SimHidCountObject(1);
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  if (PreparsedData == nullptr || PreparsedData->magic != _HIDP_PREPARSED_DATA::kMagic) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PreparsedData->magic = 0;
  PreparsedData->~_HIDP_PREPARSED_DATA();
  std::free(PreparsedData);
  SimHidCountObject(-1);
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  // A bad pointer, a bad magic or an injected failure all give the same status.
  if (PreparsedData == nullptr || Capabilities == nullptr || PreparsedData->magic != _HIDP_PREPARSED_DATA::kMagic ||
      SimHidCallFails(kSimHidGetCaps)) {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  *Capabilities = PreparsedData->caps;
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  auto device = FindDevice(HidDeviceObject);
  if (device == nullptr) return FALSE;
  // A null buffer is accepted only with zero length.
  if (Buffer == nullptr && BufferLength != 0) return Fail(ERROR_NOACCESS);
  if (SimHidCallFails(kSimHidGetProductString)) return Fail(ERROR_GEN_FAILURE);
  const std::u16string& product = device->node->controller.product;
  // A controller with an empty product string answers ERROR_NOT_SUPPORTED.
  if (product.empty()) return Fail(ERROR_NOT_SUPPORTED);  // no string descriptor
  // The string with its terminator, cut to the buffer: "Pad" needs 8 bytes, so a 6-byte buffer
  // gets "Pad" with no terminator.
  const size_t cb = std::min<size_t>((product.size() + 1) * sizeof(WCHAR), BufferLength);
  std::memcpy(Buffer, product.c_str(), cb);
  return TRUE;
}

BOOLEAN HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  auto device = FindDevice(HidDeviceObject);
  if (device == nullptr) return FALSE;
  const tSimHidController& controller = device->node->controller;
  // The buffer must hold a whole report; a controller whose output report length is 0 takes no
  // output reports.
  if (ReportBuffer == nullptr || ReportBufferLength < controller.cbOutputReport || controller.cbOutputReport == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (SimHidCallFails(kSimHidSetOutputReport)) return Fail(ERROR_GEN_FAILURE);
  const auto* bytes = static_cast<const uint8_t*>(ReportBuffer);
  // Logged before the handler runs, so the report is recorded even when the handler refuses it;
  // the log keeps the caller's buffer length but only cbOutputReport bytes.
  SimHidLogReport(device->node->path, true, ReportBufferLength, bytes, controller.cbOutputReport);
  if (controller.onOutputReport && !controller.onOutputReport(bytes, controller.cbOutputReport)) {
    return Fail(ERROR_GEN_FAILURE);
  }
  return TRUE;
}

BOOLEAN HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  auto device = FindDevice(HidDeviceObject);
  if (device == nullptr) return FALSE;
  const tSimHidController& controller = device->node->controller;
  if (ReportBuffer == nullptr || ReportBufferLength < controller.cbInputReport || controller.cbInputReport == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (SimHidCallFails(kSimHidGetInputReport)) return Fail(ERROR_GEN_FAILURE);
  auto* buffer = static_cast<uint8_t*>(ReportBuffer);
  std::vector<uint8_t> report;
  // The report buffer is allocated inside ReturnOnOutOfMemory, so running out gives
  // ERROR_NOT_ENOUGH_MEMORY, not an exception.
  if (!ReturnOnOutOfMemory(false, [&] {
        report.assign(controller.cbInputReport, 0);
        return true;
      })) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The first byte, the report id the caller put in its buffer, is passed on so the handler sees
  // which report is asked for.
  report[0] = buffer[0];
  // With no handler the report counts as answered: zeros after the caller's first byte.
  bool answered = !controller.onInputReport || controller.onInputReport(report.data(), report.size());
  // Logged whether or not the handler answered.
  SimHidLogReport(device->node->path, false, ReportBufferLength, report.data(), report.size());
  if (!answered) return Fail(ERROR_GEN_FAILURE);
  // The caller's buffer is written only on success, and only its first cbInputReport bytes.
  std::memcpy(buffer, report.data(), report.size());
  return TRUE;
}
