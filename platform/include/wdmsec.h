// Secure device creation: a device whose security descriptor comes from an SDDL string.
#pragma once

#include <wdm.h>

// Like IoCreateDevice, with the device's security from the SDDL string (an access-allowed DACL;
// the rights GA, GR, GW, GX or a hexadecimal mask; the SIDs SY, BA, WD, RC and the like).
// STATUS_INVALID_PARAMETER for an SDDL string it cannot parse.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                              ULONG characteristics, BOOLEAN exclusive, PCUNICODE_STRING sddl, LPCGUID classGuid,
                              PDEVICE_OBJECT* ppDevice);
