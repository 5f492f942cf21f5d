// The controller's chip objects: the capability word read over HID, and what each feature bit
// of it says. Each user creates one, asks and deletes it within one call.
#pragma once

#include "cpl/hid/hid_device.h"

class CZarvoHidDevice {
 public:
  // Owns the device (null: no device, version 0).
  explicit CZarvoHidDevice(CHidDevice* pHidDevice);
  virtual ~CZarvoHidDevice();
  CZarvoHidDevice(const CZarvoHidDevice&) = delete;
  CZarvoHidDevice& operator=(const CZarvoHidDevice&) = delete;

  virtual bool TestVersionBit0();
  virtual bool Supports3rdPartyEffectA();  // capability bit 5
  virtual bool Supports3rdPartyEffectB();  // capability bit 6
  virtual bool SupportsKexaTyvorn();       // capability bit 7
  virtual bool SupportsEqualizer();        // every chip
  virtual bool SupportsEnvironment();      // every chip
  virtual bool Supports3rdPartyEffectC();  // capability bit 8
  // Asks the chip again; a chip without its own query answers 0.
  virtual WORD ReadCapability();

  WORD GetCapability() const { return wCapability; }

 protected:
  bool CapabilityBit(int bit) const { return (wCapability >> bit) & 1; }

  WORD wVersion;
  WORD wCapability = 0;
  CHidDevice* pDevice;
};

class CQM2651 : public CZarvoHidDevice {
 public:
  explicit CQM2651(CHidDevice* pHidDevice);
  WORD ReadCapability() override;
};

class CQM2715 : public CZarvoHidDevice {
 public:
  explicit CQM2715(CHidDevice* pHidDevice);
  WORD ReadCapability() override;
  virtual DWORD ReadStatus();
};

// {vendor id, product id, chip vendor id, chip model}; a row of zeros ends it.
struct tHidModelRow {
  WORD wVendorId;
  WORD wProductId;
  WORD wChipVendorId;
  WORD wChipModel;
};
extern const tHidModelRow HID_MODEL_TABLE[];

// Finds, opens and wraps the device in the class of its model; null when there is no such
// device, it cannot be opened or its ids have no row. The caller deletes the result.
CZarvoHidDevice* CreateZarvoHidDevice(WORD wVendor, WORD wProduct);

// The fixed capability rule for a vendor and product, without HID traffic: bits 16-31 a
// capability word in the chip's layout (bit 16 + n is capability bit n), bits 0-15 zero.
DWORD GetEffectSupportWord(WORD wVendor, WORD wProduct);
