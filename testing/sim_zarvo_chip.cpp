/*
 * Builds a simulated HID controller from a chip description. Its output-report handler remembers
 * which supported query the last report carried, in a flag shared with the input-report handler,
 * and the next input report answers it over the filler.
 */
#include "testing/sim_zarvo_chip.h"

#include <cstring>
#include <memory>

tSimHidController MakeZarvoController(const tSimZarvoChip& chip) {
  tSimHidController c;
  c.wVendorId = chip.wVendorId;
  c.wProductId = chip.wProductId;
  c.wVersion = chip.wVersion;
  c.product = u"Kexa USB Headset";
  c.cbInputReport = chip.cbInputReport;
  c.cbOutputReport = chip.cbOutputReport;
  auto lastCommand = std::make_shared<BYTE>(0);
  // Each output report clears the remembered command first, so a query answers only the input
  // reports read before the next output report. Family 0x2651 takes only {0x04, 0x09}; every other
  // family takes {0x00, 0x04} or {0x00, 0x03}.
  c.onOutputReport = [chip, lastCommand](const uint8_t* p, size_t cb) {
    *lastCommand = 0;
    if (cb >= 2 && chip.wFamily == 0x2651 && p[0] == 0x04 && p[1] == 0x09) *lastCommand = 0x09;
    if (cb >= 2 && chip.wFamily != 0x2651 && p[0] == 0x00 && (p[1] == 0x04 || p[1] == 0x03)) *lastCommand = p[1];
    return true;
  };
  c.onInputReport = [chip, lastCommand](uint8_t* p, size_t cb) {
    const BYTE id = p[0];
    std::memset(p + 1, kAnswerFiller, cb - 1);
    // Writes the value low byte first, clipped at the report's end: wCapability 0x1234 put at 4
    // gives p[4] = 0x34 and p[5] = 0x12.
    auto put = [&](size_t at, DWORD value, size_t bytes) {
      for (size_t i = 0; i < bytes && at + i < cb; ++i) p[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    if (*lastCommand == 0x09 && id == 0x01) put(4, chip.wCapability, 2);
    if (*lastCommand == 0x04 && id == 0x00) put(5, chip.wCapability, 2);
    if (*lastCommand == 0x03 && id == 0x00) put(5, chip.dwStatus, 4);
    return true;
  };
  return c;
}
