// Halvex registered and opened by the simulated sound control panel on the headset endpoint, with
// the controller on HID and the two outside extensions' stand-in installed as a test chooses.
#pragma once

#include <memory>
#include <string>

#include "cpl/tests/halvex_fixture.h"
#include "cpl/tests/test_page_extension.h"
#include "platform/ui/sim.h"

enum { kExtNotInstalled = -1 };

struct tSheetSetup {
  DWORD dwFormFactor = 3;
  int nCapability = -1;  // the chip's capability word; -1: no controller on HID
  int nExtensionA = kTestExtNormal;
  int nExtensionB = kTestExtNormal;
  DWORD dwChannelMask = 0x3;
  DWORD dwRate = 48000;
  int nFailPageCreation = 0;  // the page creation of the opening that fails, from 1 (0: none)
  VARTYPE vtFormFactor = VT_UI4;  // the form factor's type as another program stored it (32-bit)
};

class HalvexSheetTest : public HalvexTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Describes the endpoint, the controller and the extensions, then opens the sheet.
  HRESULT OpenSheet(const tSheetSetup& setup, int nRefusePage = 0);
  // The same in two steps: everything but the opening, then the host's AddPages call alone.
  void PrepareSheet(const tSheetSetup& setup, int nRefusePage = 0);
  HRESULT OpenPreparedSheet();
  void CloseSheet();
  // The accepted page of that template, shown; null when the sheet has none.
  HWND ShowPage(UINT nTemplateId);
  HWND Item(HWND hPage, int nId) { return GetDlgItem(hPage, nId); }
  // Delivers what other programs' writes posted to the pages.
  void Deliver();
  std::string TakeExtensionLog();
  int LiveExtensions(int nWhich);
  void SetExtension(int nWhich, int nBehaviour);
  // Leaves the page's or dialog's state as JSON beside the test program (for the snapshot script).
  void Snapshot(HWND hWnd, const char* pszName);

  std::unique_ptr<CSimPropertySheet> sheet;
};
