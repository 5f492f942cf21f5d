// A simulated Zarvo controller on the HID interface: it answers the capability and status
// queries of its chip family and fills every other byte of an answer with a marker, so a reader
// that takes the wrong bytes shows it.
#pragma once

#include "platform/hid/sim.h"

inline constexpr BYTE kAnswerFiller = 0xA5;

struct tSimZarvoChip {
  WORD wVendorId = 0x1B7E;
  WORD wProductId = 0x2707;
  WORD wVersion = 0x0100;
  WORD wFamily = 0x2715;     // 0x2651: command {0x04, 0x09}, answer id 0x01; 0x2715: {0x00, 0x04} and {0x00, 0x03}
  WORD wCapability = 0;
  DWORD dwStatus = 0;
  USHORT cbInputReport = 16;
  USHORT cbOutputReport = 16;
};

tSimHidController MakeZarvoController(const tSimZarvoChip& chip);
