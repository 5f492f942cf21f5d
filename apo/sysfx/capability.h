// What the device supports, as the property-page library Halvex (render objects) or the outside
// library Brantel (capture and digital-output objects) answers, and the endpoint's properties the
// objects read at Initialize.
#pragma once

#include <mmdeviceapi.h>
#include <mmreg.h>

// Halvex loaded by name, asked and freed again; flags and plugged stay 0 without it.
void QueryHalvexCapabilities(WORD wVendorId, WORD wProductId, DWORD* pdwFlags, int* pbPlugged);
// Brantel likewise, with its one-argument query: the flags it answered, 0 without it.
DWORD QueryBrantelCapabilities();

// The vendor and product ids in an instance path ("...VID_1B7E&PID_2707..."; upper case first,
// then lower case): at most eight hexadecimal digits after the marker, low 16 bits; 0 when absent.
void ParseDeviceIds(const WCHAR* pszInstancePath, WORD* pwVendorId, WORD* pwProductId);
// The devices whose flags word is fixed whatever the library answered; others keep dwFlags.
DWORD ApplyDeviceFlagsTable(WORD wVendorId, WORD wProductId, DWORD dwFlags);

// Endpoint properties; each returns false (leaving the output alone) when the value is missing
// or of another type.
bool ReadEndpointDword(IPropertyStore* pStore, const PROPERTYKEY& key, DWORD* pValue);
// The vendor and product ids from the instance path; both 0 when it cannot be read.
void ReadDeviceIds(IPropertyStore* pStore, WORD* pwVendorId, WORD* pwProductId);
// PKEY_AudioEngine_DeviceFormat: a wave format blob of at least 40 bytes (an extensible one).
bool ReadDeviceFormat(IPropertyStore* pStore, WAVEFORMATEXTENSIBLE* pFormat);
// The channel count of a channel mask: 3 -> 2, 0x33 or 0x107 -> 4, 0x3F -> 6, 0xFF or 0x63F -> 8, else 0.
UINT ChannelCountOfMask(DWORD dwChannelMask);
