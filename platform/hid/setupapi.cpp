// SetupAPI over the simulated controllers: a device-information set is a snapshot of the
// devices present when it was made.
#include "hid/setupapi.h"

#include <cstring>
#include <map>

#include "base/wide_string.h"
#include "hid/controllers.h"
#include "hid/hidsdi.h"

namespace {

struct tDeviceInfoSet {
  GUID interfaceClass;
  std::vector<std::shared_ptr<const tSimHidNode>> nodes;
};

struct tSets {
  std::mutex lock;
  std::map<HDEVINFO, std::shared_ptr<tDeviceInfoSet>> live;
};

tSets& Sets() {
  static auto* sets = new tSets;
  return *sets;
}

// The set behind a handle; null (with ERROR_INVALID_HANDLE) for anything else.
std::shared_ptr<tDeviceInfoSet> FindSet(HDEVINFO handle) {
  std::lock_guard<std::mutex> guard(Sets().lock);
  auto found = Sets().live.find(handle);
  if (found == Sets().live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second;
}

// The interface's node: Reserved carries its index in the set, as the real set keeps its own
// reference there.
const tSimHidNode* NodeOf(const std::shared_ptr<tDeviceInfoSet>& set, PSP_DEVICE_INTERFACE_DATA data) {
  if (data == nullptr || data->cbSize != sizeof *data || data->Reserved >= set->nodes.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return set->nodes[data->Reserved].get();
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) {
  if (SimHidCallFails(kSimHidGetClassDevs)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Only interface classes are served: setup classes and all-class sets are not simulated.
  if (ClassGuid == nullptr || (Flags & DIGCF_DEVICEINTERFACE) == 0 || (Flags & DIGCF_ALLCLASSES) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<tDeviceInfoSet>();
  set->interfaceClass = *ClassGuid;
  if (*ClassGuid == GUID_DEVINTERFACE_HID) set->nodes = SimHidNodes();
  HDEVINFO handle = set.get();
  {
    std::lock_guard<std::mutex> guard(Sets().lock);
    Sets().live.emplace(handle, std::move(set));
  }
  SimHidCountObject(1);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  std::shared_ptr<tDeviceInfoSet> set = FindSet(DeviceInfoSet);
  if (set == nullptr) return FALSE;
  if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr ||
      DeviceInterfaceData->cbSize != sizeof *DeviceInterfaceData || DeviceInfoData != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (SimHidCallFails(kSimHidEnumInterfaces)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (*InterfaceClassGuid != set->interfaceClass || MemberIndex >= set->nodes.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = set->interfaceClass;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  DeviceInterfaceData->Reserved = MemberIndex;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  std::shared_ptr<tDeviceInfoSet> set = FindSet(DeviceInfoSet);
  if (set == nullptr) return FALSE;
  const tSimHidNode* node = NodeOf(set, DeviceInterfaceData);
  if (node == nullptr || DeviceInfoData != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD cbNeeded =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (node->path.size() + 1) * sizeof(WCHAR));
  if (DeviceInterfaceDetailData == nullptr) {
    if (DeviceInterfaceDetailDataSize != 0) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailDataSize < cbNeeded) {
    if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (SimHidCallFails(kSimHidInterfaceDetail)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, node->path.c_str(), (node->path.size() + 1) * sizeof(WCHAR));
  if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::shared_ptr<tDeviceInfoSet> set;
  {
    std::lock_guard<std::mutex> guard(Sets().lock);
    auto found = Sets().live.find(DeviceInfoSet);
    if (found == Sets().live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    set = std::move(found->second);
    Sets().live.erase(found);
  }
  SimHidCountObject(-1);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
