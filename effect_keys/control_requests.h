// The control device's two requests and their record, as the driver and its clients share them.
#pragma once

#include "platform/base/guid.h"

// Buffered, any access, device type FILE_DEVICE_UNKNOWN; functions 2 and 3.
#define IOCTL_PARAM_GET 0x220008
#define IOCTL_PARAM_SET 0x22000C

// The key (fmtid, pid) and, for a write, its value; a read answers one DWORD.
struct tEffectParam {
  GUID fmtid;
  DWORD pid;
  DWORD dwValue;
};
static_assert(sizeof(tEffectParam) == 24);
