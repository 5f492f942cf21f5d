// Memory that runs out inside the SetupAPI and HID calls: each allocation a call makes is failed in
// turn. A call that makes something answers as Windows does (INVALID_HANDLE_VALUE or FALSE with
// ERROR_NOT_ENOUGH_MEMORY) and keeps nothing; the others allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <hidsdi.h>
#include <setupapi.h>
#include "platform/base/sim.h"
#include "platform/hid/sim.h"
#include "testing/fail_each_allocation.h"

namespace {

class HidOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    tSimHidController controller;
    controller.wVendorId = 0x1B7E;
    controller.wProductId = 0x2707;
    controller.product = u"Headset";
    controller.onOutputReport = [this](const uint8_t* pReport, size_t) {
      ++nOutputReports;
      return pReport[0] == 0x01;
    };
    controller.onInputReport = [](uint8_t* pReport, size_t) {
      pReport[1] = 0x5A;
      return true;
    };
    path = SimHidAddController(controller);
    nObjects = SimHidOutstandingObjects();
    nHandles = SimOpenHandleCount();
  }
  void TearDown() override {
    SimHidRemoveAllControllers();
    SimHidTakeReports();
  }
  HANDLE Open() const {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
  }
  std::u16string path;
  size_t nObjects = 0;
  size_t nHandles = 0;
  int nOutputReports = 0;
};

TEST_F(HidOutOfMemory, CallsThatMakeSomethingAnswerAsWindowsAndKeepNothing) {
  // A set or a device that cannot be made: INVALID_HANDLE_VALUE with ERROR_NOT_ENOUGH_MEMORY, and
  // the stand-in holds no more than before.
  const struct {
    const char* pszName;
    std::function<HANDLE()> make;
    size_t (*held)();
    size_t nHeld;  // before the call
    BOOL (*giveBack)(HANDLE);
  } makers[] = {
      {"SetupDiGetClassDevsW",
       [] { return SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE); },
       SimHidOutstandingObjects, nObjects, SetupDiDestroyDeviceInfoList},
      {"CreateFileW", [&] { return Open(); }, SimOpenHandleCount, nHandles, CloseHandle},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.pszName);
    HANDLE made = INVALID_HANDLE_VALUE;
    FailEachAllocation([] {}, [&] { made = m.make(); }, [&](bool bFailed) {
      if (bFailed) {
        EXPECT_EQ(made, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
        EXPECT_EQ(m.held(), m.nHeld);
      } else {
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        EXPECT_EQ(m.giveBack(made), TRUE);
      }
    });
  }

  HANDLE device = Open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  PHIDP_PREPARSED_DATA data = nullptr;
  BOOLEAN ok = FALSE;
  FailEachAllocation([&] { data = nullptr; }, [&] { ok = HidD_GetPreparsedData(device, &data); }, [&](bool bFailed) {
    EXPECT_EQ(ok, bFailed ? FALSE : TRUE);
    if (bFailed) {
      EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
      EXPECT_EQ(SimHidOutstandingObjects(), nObjects);
    } else {
      EXPECT_EQ(HidD_FreePreparsedData(data), TRUE);
    }
  });

  // A report read needs its buffer; only the log a test reads may miss it otherwise.
  uint8_t report[8];
  int nRefused = 0;
  FailEachAllocation([&] { std::memset(report, 0xEE, sizeof report), report[0] = 0x02; },
                     [&] { ok = HidD_GetInputReport(device, report, sizeof report); }, [&](bool bFailed) {
                       EXPECT_TRUE(ok || bFailed);
                       if (!ok) {
                         ++nRefused;
                         EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
                         EXPECT_EQ(report[1], 0xEE) << "the caller's buffer was written";
                       } else {
                         EXPECT_EQ(report[1], 0x5A);
                       }
                     });
  EXPECT_EQ(nRefused, 1);

  // A report sent goes through: only the log a test reads may miss it.
  uint8_t out[8] = {0x01, 0x10};
  FailEachAllocation([&] { nOutputReports = 0; }, [&] { ok = HidD_SetOutputReport(device, out, sizeof out); },
                     [&](bool) {
                       EXPECT_EQ(ok, TRUE);
                       EXPECT_EQ(nOutputReports, 1);
                     });
  EXPECT_EQ(CloseHandle(device), TRUE);
  EXPECT_EQ(SimOpenHandleCount(), nHandles);
}

// Enumerating the set, reading a device's details and attributes: nothing is allocated, so these
// cannot fail for lack of memory.
TEST_F(HidOutOfMemory, ReadingASetAndADeviceAllocatesNothing) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  HANDLE device = Open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  PHIDP_PREPARSED_DATA data = nullptr;
  ASSERT_EQ(HidD_GetPreparsedData(device, &data), TRUE);
  std::vector<uint8_t> detailBuffer(512);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detailBuffer.data());
  detail->cbSize = sizeof *detail;

  CAllocationFailure failure(0);
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  const BOOL enumerated = SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 0, &interfaceData);
  DWORD cbNeeded = 0;
  const BOOL detailed = SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, 512, &cbNeeded, nullptr);
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const BOOLEAN attributed = HidD_GetAttributes(device, &attributes);
  HIDP_CAPS caps{};
  const NTSTATUS capped = HidP_GetCaps(data, &caps);
  WCHAR product[32];
  const BOOLEAN named = HidD_GetProductString(device, product, sizeof product);
  const BOOLEAN freed = HidD_FreePreparsedData(data);
  const BOOL destroyed = SetupDiDestroyDeviceInfoList(set);
  const BOOL closed = CloseHandle(device);
  const tAllocationCount seen = failure.Disarm();

  EXPECT_EQ(seen.nCounted, 0u);
  EXPECT_TRUE(enumerated && detailed && attributed && capped == HIDP_STATUS_SUCCESS && named && freed && destroyed && closed);
  EXPECT_EQ(std::u16string(detail->DevicePath), path);
  EXPECT_EQ(attributes.ProductID, 0x2707);
}

}  // namespace
