// The speaker-equaliser tables the audio driver keeps under its class key: the device behind the
// endpoint is found among the present audio interfaces by its device path, its driver key names the
// class key, and the tables are REG_DWORD values under "GlobalSettings\DriverCaps".
#include <cstdlib>

#include <setupapi.h>
#include <strsafe.h>
#include "apo/sysfx/sysfx_objects.h"
#include "platform/registry/registry.h"

using namespace sysfx;

namespace {

constexpr size_t kKeyChars = 1024;
constexpr size_t kValueNameChars = 41;  // names of at most 40 characters
constexpr size_t kDriverKeyChars = 256;

WCHAR FoldCase(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

bool BeginsWithNoCase(const WCHAR* pszText, const WCHAR* pszPrefix) {
  for (; *pszPrefix != 0; ++pszText, ++pszPrefix) {
    if (*pszText == 0 || FoldCase(*pszText) != FoldCase(*pszPrefix)) return false;
  }
  return true;
}

// One REG_DWORD of the key; 0 when the key or the value is missing or of another kind.
DWORD ReadDriverCapsDword(const WCHAR* pszKey, const WCHAR* pszValue) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return 0;
  DWORD value = 0, type = 0, cb = sizeof value;
  const LONG status = RegQueryValueExW(hKey, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb);
  RegCloseKey(hKey);
  return status == ERROR_SUCCESS && type == REG_DWORD && cb == sizeof value ? value : 0;
}

int32_t ReadItemValue(const WCHAR* pszKey, const WCHAR* pszSide, int k, const WCHAR* pszField) {
  WCHAR name[kValueNameChars];
  if (FAILED(StringCchPrintfW(name, kValueNameChars, u"EQ_%s_%d_%s", pszSide, k, pszField))) return 0;
  return static_cast<int32_t>(ReadDriverCapsDword(pszKey, name));
}

// The driver key (into a buffer of kDriverKeyChars) of the set's device whose interface path
// begins with the prefix (the first such); false when none does, its driver key cannot be read, or
// the memory for an interface's details cannot be had.
bool FindDriverKey(HDEVINFO set, const WCHAR* pszPrefix, WCHAR* pszDriverKey) {
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_AUDIO, index, &interfaceData)) return false;
    DWORD cbNeeded = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &cbNeeded, nullptr);
    if (cbNeeded < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(std::calloc(1, cbNeeded));
    if (detail == nullptr) return false;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const bool bMatch = SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, cbNeeded, nullptr, &device) &&
                        BeginsWithNoCase(detail->DevicePath, pszPrefix);
    std::free(detail);
    if (!bMatch) continue;
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, &type, reinterpret_cast<PBYTE>(pszDriverKey),
                                           (kDriverKeyChars - 1) * sizeof(WCHAR), nullptr) ||
        type != REG_SZ) {
      return false;
    }
    pszDriverKey[kDriverKeyChars - 1] = 0;  // the property need not end in a terminator
    return true;
  }
}

}  // namespace

int CZarvoSysFxGFX::FindDriverCapsKey(const WCHAR* pszDevicePathPrefix, WCHAR* pszKey) {
  if (pszDevicePathPrefix == nullptr || pszKey == nullptr) return 0;
  HDEVINFO set = SetupDiGetClassDevsW(&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 0;
  WCHAR driverKey[kDriverKeyChars];
  const bool bFound = FindDriverKey(set, pszDevicePathPrefix, driverKey);
  SetupDiDestroyDeviceInfoList(set);
  // A path that would not fit is no path: a cut one would name another key.
  return bFound && SUCCEEDED(StringCchPrintfW(pszKey, kKeyChars, u"%s%s%s", u"SYSTEM\\CurrentControlSet\\Control\\Class\\",
                                               driverKey, u"\\GlobalSettings\\DriverCaps"))
             ? 1
             : 0;
}

void CZarvoSysFxGFX::ReadEqTable(const WCHAR* pszKey, tSpeakerEqTable* pTable, int bLeft) {
  *pTable = tSpeakerEqTable{};
  const WCHAR* side = bLeft ? u"L" : u"R";
  pTable->iItemCount = static_cast<int32_t>(ReadDriverCapsDword(pszKey, bLeft ? u"EQ_L_iItemCount" : u"EQ_R_iItemCount"));
  const int count = pTable->iItemCount < kSpeakerEqItems ? pTable->iItemCount : kSpeakerEqItems;
  for (int k = 0; k < count; ++k) {
    tSpeakerEqItem& item = pTable->aItems[k];
    item.bEnable = ReadItemValue(pszKey, side, k, u"bEnable");
    if (item.bEnable == 0) continue;
    item.iType = ReadItemValue(pszKey, side, k, u"iType");
    item.iCerterFreq = ReadItemValue(pszKey, side, k, u"iCerterFreq");
    item.iBandWidth = ReadItemValue(pszKey, side, k, u"iBandWidth");
    item.iGainDB = ReadItemValue(pszKey, side, k, u"iGainDB");
  }
}
