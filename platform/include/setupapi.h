// SetupAPI: sets of the present devices that expose a device interface class, their interfaces
// and the paths to open them by.
#pragma once

#include "platform/base/file_api.h"
#include "platform/base/guid.h"

typedef void* HDEVINFO;

// The audio device interface class (the kernel-streaming media header's on the platform).
inline constexpr GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define ERROR_INVALID_FLAGS 1004L
#define ERROR_INVALID_USER_BUFFER 1784L

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

// Variable length: the path runs on past the record. cbSize holds sizeof the fixed part (8 here).
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W* PSP_DEVICE_INTERFACE_DETAIL_DATA_W;
static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);

#define SPINT_ACTIVE 0x00000001

// Device registry properties: the one served is the device's driver key under the class key.
#define SPDRP_DRIVER 0x00000009
#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L

// With DIGCF_DEVICEINTERFACE, ClassGuid names an interface class and the set holds the devices
// that expose it (DIGCF_PRESENT: the present ones). INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
// The MemberIndex-th interface of the class in the set; FALSE with ERROR_NO_MORE_ITEMS past the last.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Without a buffer (or with one too small): FALSE with ERROR_INSUFFICIENT_BUFFER and the size
// needed in *RequiredSize. The buffer's cbSize must be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W).
// DeviceInfoData, when given (cbSize = sizeof(SP_DEVINFO_DATA)), receives the interface's device.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// A property of a device of the set (as the detail call named it). SPDRP_DRIVER gives REG_SZ;
// other properties fail with ERROR_INVALID_REG_PROPERTY, a device without a driver key with
// ERROR_INVALID_DATA; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
