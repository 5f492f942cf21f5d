// The HID class interface: attributes, capabilities, strings and reports of an opened HID device.
#pragma once

#include "platform/base/file_api.h"
#include "platform/base/guid.h"

// {4D1E55B2-F16F-11CF-88CB-001111000030}
extern const GUID GUID_DEVINTERFACE_HID;
void HidD_GetHidGuid(GUID* HidGuid);

struct HIDD_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};
typedef HIDD_ATTRIBUTES* PHIDD_ATTRIBUTES;
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);

struct _HIDP_PREPARSED_DATA;
typedef _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef USHORT USAGE;
struct HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
};
typedef HIDP_CAPS* PHIDP_CAPS;
static_assert(sizeof(HIDP_CAPS) == 64);

#define HIDP_STATUS_SUCCESS MakeNtStatus(0x00110000u)
#define HIDP_STATUS_INVALID_PREPARSED_DATA MakeNtStatus(0xC0110001u)

// Every call works on a handle of an opened HID device (any access) and fails with
// ERROR_INVALID_HANDLE on anything else. Report buffers shorter than the device's report length
// fail, as the HID class driver checks them; the device sees exactly its report length.
BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
// Copies the string and its terminator as far as BufferLength bytes reach: a string that fills
// the buffer comes back unterminated, as on Windows.
BOOLEAN HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength);
BOOLEAN HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
// ReportBuffer[0] names the report id asked for.
BOOLEAN HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
