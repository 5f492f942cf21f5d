// SetupAPI over the simulated controllers: a device-information set is a snapshot of the
// devices present when it was made.
#include <setupapi.h>

#include <cstring>
#include <map>

#include <hidsdi.h>
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/hid/controllers.h"
#include "platform/registry/registry.h"

namespace {

// One interface of a set: its path and its device's driver key.
struct tSetMember {
  // The device path handed back by SetupDiGetDeviceInterfaceDetailW, stored without a terminator;
  // the detail call adds one when it copies.
  std::u16string path;
  // What SPDRP_DRIVER returns; PresentMembers leaves it empty for every simulated HID node, so the
  // property query on those fails with ERROR_INVALID_DATA.
  std::u16string driverKey;
};

// A set keeps the class it was made for and a copy of the members present then; the Reserved
// fields the calls hand out are indices into members.
struct tDeviceInfoSet {
  GUID interfaceClass;
  std::vector<tSetMember> members;
};

// An interface added by a test, kept with its class so PresentMembers can pick out the interfaces
// of the class asked for.
struct tOtherInterface {
  GUID interfaceClass;
  tSetMember member;
};

struct tSets {
  std::mutex lock;
  // Keyed by the set's own address, which is also its handle; FindSet hands out a shared_ptr copy,
  // so a set stays alive for a call that holds it even if the set is destroyed meanwhile.
  std::map<HDEVINFO, std::shared_ptr<tDeviceInfoSet>> live;
};

tSets& Sets() {
  static CLasting<tSets> sets;
  return *sets;
}

// The interfaces of other classes than HID, added by tests.
struct tOtherInterfaces {
  std::mutex lock;
  std::vector<tOtherInterface> list;
};

tOtherInterfaces& OtherInterfaces() {
  static CLasting<tOtherInterfaces> others;
  return *others;
}

// HID sets list the simulated nodes first, in SimHidNodes order, then any added interface of the
// same class in the order it was added; any other class gets only added interfaces, possibly none.
std::vector<tSetMember> PresentMembers(const GUID& interfaceClass) {
  std::vector<tSetMember> members;
  if (interfaceClass == GUID_DEVINTERFACE_HID) {
    for (const auto& node : SimHidNodes()) members.push_back({node->path, u""});
  }
  // The lock covers only the added-interface list; the simulated nodes are read before it is
  // taken.
  std::lock_guard<std::mutex> guard(OtherInterfaces().lock);
  for (const auto& other : OtherInterfaces().list) {
    if (other.interfaceClass == interfaceClass) members.push_back(other.member);
  }
  return members;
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

// The interface's member: Reserved carries its index in the set, as the real set keeps its own
// reference there.
const tSetMember* MemberOf(const std::shared_ptr<tDeviceInfoSet>& set, PSP_DEVICE_INTERFACE_DATA data) {
  // cbSize must match exactly, and the index must lie inside this set's members; each failure
  // gives ERROR_INVALID_PARAMETER.
  if (data == nullptr || data->cbSize != sizeof *data || data->Reserved >= set->members.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set->members[data->Reserved];
}

// The device a detail call named: Reserved carries the member's index as well.
const tSetMember* DeviceOf(const std::shared_ptr<tDeviceInfoSet>& set, PSP_DEVINFO_DATA data) {
  if (data == nullptr || data->cbSize != sizeof *data || data->Reserved >= set->members.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set->members[data->Reserved];
}

}  // namespace

// The enumerator and window arguments are ignored, and DIGCF_PRESENT is not required: a set always
// holds the devices present at the time.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) {
  // An injected failure is checked before the arguments, so it wins even over bad flags.
  if (SimHidCallFails(kSimHidGetClassDevs)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Only interface classes are served: setup classes and all-class sets are not simulated.
  if (ClassGuid == nullptr || (Flags & DIGCF_DEVICEINTERFACE) == 0 || (Flags & DIGCF_ALLCLASSES) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  // Memory that runs out gives INVALID_HANDLE_VALUE with ERROR_NOT_ENOUGH_MEMORY and no set.
  return FailOnOutOfMemory(HDEVINFO{INVALID_HANDLE_VALUE}, [&] {
    auto set = std::make_shared<tDeviceInfoSet>();
    set->interfaceClass = *ClassGuid;
    set->members = PresentMembers(*ClassGuid);
    HDEVINFO handle = set.get();
    {
      std::lock_guard<std::mutex> guard(Sets().lock);
      // The set goes into the map only after its members are gathered, so a failure while
      // gathering leaves no entry behind.
      Sets().live.emplace(handle, std::move(set));
    }
    // Raises SimHidOutstandingObjects by one; SetupDiDestroyDeviceInfoList lowers it again.
    SimHidCountObject(1);
    SetLastError(ERROR_SUCCESS);
    return handle;
  });
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  // The handle is checked first, so an unknown handle reports ERROR_INVALID_HANDLE even when the
  // other arguments are also bad.
  std::shared_ptr<tDeviceInfoSet> set = FindSet(DeviceInfoSet);
  if (set == nullptr) return FALSE;
  if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr ||
      DeviceInterfaceData->cbSize != sizeof *DeviceInterfaceData || DeviceInfoData != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // This injected failure comes before the end-of-list test, so it fails even an index past the
  // end.
  if (SimHidCallFails(kSimHidEnumInterfaces)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // A different class and an index past the end both end enumeration; with two members, indices 0
  // and 1 succeed and 2 gives ERROR_NO_MORE_ITEMS.
  if (*InterfaceClassGuid != set->interfaceClass || MemberIndex >= set->members.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = set->interfaceClass;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  // MemberOf reads this index back in the detail call.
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
  const tSetMember* member = MemberOf(set, DeviceInterfaceData);
  if (member == nullptr) return FALSE;
  if (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof *DeviceInfoData) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The header up to DevicePath plus the path and its terminator: the 4-byte cbSize, so a
  // 10-character path needs 4 + 11 × 2 = 26 bytes.
  const DWORD cbNeeded =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (member->path.size() + 1) * sizeof(WCHAR));
  // The size query: a null buffer with size 0 returns FALSE with ERROR_INSUFFICIENT_BUFFER and the
  // required size, and no injected failure applies.
  if (DeviceInterfaceDetailData == nullptr) {
    if (DeviceInterfaceDetailDataSize != 0) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize must be the fixed structure size, not the length of the caller's buffer.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailDataSize < cbNeeded) {
    if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Injected only once every check has passed and before anything is written, so the caller's
  // buffer is left untouched.
  if (SimHidCallFails(kSimHidInterfaceDetail)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, member->path.c_str(), (member->path.size() + 1) * sizeof(WCHAR));
  if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
  if (DeviceInfoData != nullptr) {
    DeviceInfoData->ClassGuid = GUID_NULL;
    // DevInst is index + 1, so it is never 0; Reserved keeps the index for DeviceOf in the
    // registry-property call.
    DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved + 1);
    DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
  }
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
    // The set leaves the map under the lock but is released only when this function returns,
    // outside the lock; destroying the same handle a second time finds nothing and fails.
    set = std::move(found->second);
    Sets().live.erase(found);
  }
  SimHidCountObject(-1);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  std::shared_ptr<tDeviceInfoSet> set = FindSet(DeviceInfoSet);
  if (set == nullptr) return FALSE;
  const tSetMember* device = DeviceOf(set, DeviceInfoData);
  if (device == nullptr) return FALSE;
  // A null buffer is allowed only with size 0, which makes the call a size query.
  if (PropertyBuffer == nullptr && PropertyBufferSize != 0) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // SPDRP_DRIVER is the only property served.
  if (Property != SPDRP_DRIVER) {
    SetLastError(ERROR_INVALID_REG_PROPERTY);
    return FALSE;
  }
  if (device->driverKey.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The key's bytes with the terminator: a 5-character key needs 12.
  const DWORD cbNeeded = static_cast<DWORD>((device->driverKey.size() + 1) * sizeof(WCHAR));
  // Both outputs are written before the size test, so a size query or a short buffer still
  // receives them.
  if (RequiredSize != nullptr) *RequiredSize = cbNeeded;
  if (PropertyRegDataType != nullptr) *PropertyRegDataType = REG_SZ;
  if (PropertyBufferSize < cbNeeded) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(PropertyBuffer, device->driverKey.c_str(), cbNeeded);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void SimAddDeviceInterface(const GUID& interfaceClass, const std::u16string& path, const std::u16string& driverKey) {
  std::lock_guard<std::mutex> guard(OtherInterfaces().lock);
  // Sets already made are snapshots, so only sets made after this call see the new interface;
  // SimRemoveAllDeviceInterfaces likewise leaves existing sets unchanged.
  OtherInterfaces().list.push_back({interfaceClass, {path, driverKey}});
}

void SimRemoveAllDeviceInterfaces() {
  std::lock_guard<std::mutex> guard(OtherInterfaces().lock);
  OtherInterfaces().list.clear();
}
