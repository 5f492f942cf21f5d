// Fuzzes what a controller sends back: report lengths, the bytes of every input report, the
// product string, the version and which calls fail. Nothing may crash, read outside a buffer or
// stay open.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cpl/hid/zarvo_hid_device.h"
#include "platform/base/sim.h"
#include "platform/hid/sim.h"

namespace {

class CReader {
 public:
  CReader(const uint8_t* p, size_t n) : data(p), size(n) {}
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  WORD Word() { return static_cast<WORD>(Byte() | Byte() << 8); }
  void Fill(uint8_t* out, size_t cb) {
    for (size_t i = 0; i < cb; ++i) out[i] = Byte();
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t handlesBefore = SimOpenHandleCount();
  auto reader = std::make_shared<CReader>(data, size);
  SimHidRemoveAllControllers();
  const WORD pid = HID_MODEL_TABLE[reader->Byte() % 12].wProductId;
  tSimHidController c;
  c.wVendorId = 0x1B7E;
  c.wProductId = pid == 0 ? 0x2710 : pid;
  c.wVersion = reader->Word();
  c.cbInputReport = reader->Byte() % 80;
  c.cbOutputReport = reader->Byte() % 80;
  const size_t cchProduct = reader->Byte() * 2;
  for (size_t i = 0; i < cchProduct; ++i) c.product.push_back(static_cast<char16_t>(reader->Byte() | 0x20));
  const uint8_t failures = reader->Byte();
  c.onOutputReport = [reader](const uint8_t*, size_t) { return (reader->Byte() & 0x0F) != 0; };
  c.onInputReport = [reader](uint8_t* p, size_t cb) {
    reader->Fill(p, cb);
    return (reader->Byte() & 0x0F) != 0;
  };
  SimHidAddController(c);
  if (failures & 0x80) SimHidFailCall(static_cast<eSimHidCall>(failures % kSimHidCallKinds), (failures >> 4) & 7);

  std::unique_ptr<CZarvoHidDevice> chip(CreateZarvoHidDevice(c.wVendorId, c.wProductId));
  if (chip != nullptr) {
    chip->Supports3rdPartyEffectA();
    chip->SupportsKexaTyvorn();
    chip->Supports3rdPartyEffectC();
    chip->ReadCapability();
    if (auto* qm2715 = dynamic_cast<CQM2715*>(chip.get())) qm2715->ReadStatus();
  }
  chip.reset();
  for (int k = 0; k < kSimHidCallKinds; ++k) SimHidFailCall(static_cast<eSimHidCall>(k), -1);
  // Nothing of this input outlives it, so the fuzzer's leak check has nothing to chase.
  SimHidRemoveAllControllers();
  SimHidTakeReports();
  if (SimOpenHandleCount() != handlesBefore || SimHidOutstandingObjects() != 0) std::abort();
  return 0;
}
