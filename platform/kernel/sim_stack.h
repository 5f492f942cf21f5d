// One simulated headset stack and its USB audio driver; shared by the plug-and-play manager and
// the driver below the filter.
#pragma once

#include <thread>

#include "platform/kernel/sim_internal.h"

struct tSimDevice {
  PDEVICE_OBJECT pPhysical = nullptr;  // the bus driver's device, with the hardware ids
  PDEVICE_OBJECT pUsbAudio = nullptr;  // the USB audio driver's device above it
  bool bFiltered = false;
  NTSTATUS filterStatus = STATUS_SUCCESS;  // why the filter is not on it
  bool bRemoved = false;
  std::mutex lock;  // guards what follows
  tSimLowerOptions options;
  tSimLowerRecord record;
  std::vector<std::thread> completers;  // threads that complete pended requests
};

// The USB audio driver object; its devices' extensions point back to their tSimDevice.
PDRIVER_OBJECT SimUsbAudioDriver();
