/*
 * Wraps an opened HID device in a chip object chosen from a model table, and reads the chip's
 * capability word over HID. CreateZarvoHidDevice finds and opens the device, looks its ids up in
 * HID_MODEL_TABLE and builds the matching class. That class takes ownership of the device and, in
 * its constructor, sends a query and caches the word. The feature methods then test bits of that
 * cached word. GetEffectSupportWord gives a fixed word from the ids alone, with no HID traffic.
 */
#include "cpl/hid/zarvo_hid_device.h"

#include <new>

namespace {

constexpr WORD kZarvoVendor = 0x1B7E;

// Callers read at offset 4 or 5 of an 8-byte answer and at offset 5 of a 16-byte answer, so every
// read stays inside the buffer.
WORD LittleWord(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD LittleDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// One query: the command in a zeroed output report, then the answer in a zeroed input report of
// the same size whose first byte names the report id. A short answer leaves the rest at 0.
template <size_t N>
bool Query(CHidDevice* device, const BYTE (&command)[N], BYTE inputId, BYTE (&answer)[N]) {
  // A failed send skips the read and leaves the answer untouched; every caller returns 0 on false
  // without looking at it.
  if (device == nullptr || !device->SetOutputReport(command, N, TRUE)) return false;
  for (BYTE& b : answer) b = 0;
  answer[0] = inputId;
  return device->GetInputReport(answer, N, TRUE);
}

}  // namespace

// Searched in order by CreateZarvoHidDevice up to the zero row. The fourth column picks the class,
// so 0x2719 shares CQM2715 with 0x2715.
const tHidModelRow HID_MODEL_TABLE[] = {
    {0x1B7E, 0x2651, 0x1B7E, 0x2651}, {0x1B7E, 0x2703, 0x1B7E, 0x2651}, {0x1B7E, 0x2704, 0x1B7E, 0x2651},
    {0x1B7E, 0x2700, 0x1B7E, 0x2715}, {0x1B7E, 0x2705, 0x1B7E, 0x2715}, {0x1B7E, 0x2706, 0x1B7E, 0x2715},
    {0x1B7E, 0x2707, 0x1B7E, 0x2715}, {0x1B7E, 0x2708, 0x1B7E, 0x2715}, {0x1B7E, 0x2709, 0x1B7E, 0x2715},
    {0x1B7E, 0x2701, 0x1B7E, 0x2715}, {0x1B7E, 0x2702, 0x1B7E, 0x2719}, {0, 0, 0, 0},
};

CZarvoHidDevice::CZarvoHidDevice(CHidDevice* pHidDevice)
    : wVersion(pHidDevice != nullptr ? pHidDevice->GetVersion() : 0), pDevice(pHidDevice) {}

// The chip owns its device, so deleting the chip deletes the device too.
CZarvoHidDevice::~CZarvoHidDevice() { delete pDevice; }

bool CZarvoHidDevice::TestVersionBit0() { return (wVersion & 1) != 0; }
// The feature tests read the word cached by the subclass constructor and send nothing. The base
// class never sets that word, so all four tests stay false for it.
bool CZarvoHidDevice::Supports3rdPartyEffectA() { return CapabilityBit(5); }
bool CZarvoHidDevice::Supports3rdPartyEffectB() { return CapabilityBit(6); }
bool CZarvoHidDevice::SupportsKexaTyvorn() { return CapabilityBit(7); }
bool CZarvoHidDevice::SupportsEqualizer() { return true; }
bool CZarvoHidDevice::SupportsEnvironment() { return true; }
bool CZarvoHidDevice::Supports3rdPartyEffectC() { return CapabilityBit(8); }
WORD CZarvoHidDevice::ReadCapability() { return 0; }

// The qualified call fixes which query runs while the object is being built. A failed query leaves
// the word at 0.
CQM2651::CQM2651(CHidDevice* pHidDevice) : CZarvoHidDevice(pHidDevice) { wCapability = CQM2651::ReadCapability(); }

WORD CQM2651::ReadCapability() {
  static constexpr BYTE kCommand[8] = {0x04, 0x09};
  BYTE answer[8];
  // The capability is answer bytes 4 and 5, low byte first; for example, bytes EF BE give 0xBEEF.
  return Query(pDevice, kCommand, 0x01, answer) ? LittleWord(answer + 4) : 0;
}

CQM2715::CQM2715(CHidDevice* pHidDevice) : CZarvoHidDevice(pHidDevice) { wCapability = CQM2715::ReadCapability(); }

WORD CQM2715::ReadCapability() {
  static constexpr BYTE kCommand[8] = {0x00, 0x04};
  BYTE answer[8];
  if (!Query(pDevice, kCommand, 0x00, answer)) return 0;
  // The capability is bytes 5 and 6 here, one byte later than in CQM2651's answer.
  WORD capability = LittleWord(answer + 5);
  // Early firmware of one model answers 0xFFE0 where it means no features; its status tells.
  if (pDevice->GetVendorId() == kZarvoVendor && pDevice->GetProductId() == 0x2700 && pDevice->GetVersion() <= 0x50 &&
      CQM2715::ReadStatus() == 0 && capability == 0xFFE0) {
    // Model 0x2700 at version 0x50, with status 0 and answer 0xFFE0, yields 0. At version 0x51, or
    // with status 1, the word stays 0xFFE0. The status query is sent only when the ids and version
    // match.
    capability = 0;
  }
  return capability;
}

DWORD CQM2715::ReadStatus() {
  static constexpr BYTE kCommand[16] = {0x00, 0x03};
  BYTE answer[16];
  // This is a 16-byte exchange, unlike the 8-byte capability query; the status is bytes 5 to 8.
  return Query(pDevice, kCommand, 0x00, answer) ? LittleDword(answer + 5) : 0;
}

CZarvoHidDevice* CreateZarvoHidDevice(WORD wVendor, WORD wProduct) {
  // Find returns the device closed. It is opened before any chip class sees it, and a failed open
  // deletes it.
  CHidDevice* device = CHidDevice::Find(wVendor, wProduct);
  if (device == nullptr) return nullptr;
  if (!device->Open()) {
    delete device;
    return nullptr;
  }
  const tHidModelRow* row = HID_MODEL_TABLE;
  while (row->wVendorId != 0 && (row->wVendorId != wVendor || row->wProductId != wProduct)) ++row;
  CZarvoHidDevice* chip = nullptr;
  // The zero row maps to case 0 whatever its model column holds. A model without a class of its
  // own gets the base class, whose capability stays 0.
  switch (row->wVendorId == 0 ? 0 : row->wChipModel) {
    case 0:
      break;
    case 0x2651:
      chip = new (std::nothrow) CQM2651(device);
      break;
    case 0x2715:
    case 0x2719:
      chip = new (std::nothrow) CQM2715(device);
      break;
    default:
      chip = new (std::nothrow) CZarvoHidDevice(device);
      break;
  }
  // The device is deleted here only when no chip took it, either because no row matched or because
  // the allocation failed; otherwise the chip owns it.
  if (chip == nullptr) delete device;
  return chip;
}

DWORD GetEffectSupportWord(WORD wVendor, WORD wProduct) {
  // For example, 0x2707 gives 0x20 | 0x100 = 0x120, shifted to 0x01200000, and 0x2704 gives
  // 0x01400000. Any other product of this vendor gives 0x01000000, so bit 8 is always set for this
  // vendor.
  if (wVendor != kZarvoVendor) return 0;
  DWORD capability = 0;
  if (wProduct == 0x2703 || wProduct == 0x2707) capability = 0x20;
  if (wProduct == 0x2704) capability = 0x40;
  capability |= 0x100;
  return capability << 16;
}
