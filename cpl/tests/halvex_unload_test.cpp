// Whether the library may be unloaded once the sound control panel has let its object go. A
// program of its own: every sheet that shows a page of Halvex keeps its object, and with it the
// library, for the rest of the process.
#include <gtest/gtest.h>

#include "cpl/tests/halvex_sheet.h"
#include "platform/audio/sim.h"
#include "platform/com/library.h"

namespace {

using HalvexUnload = HalvexSheetTest;

// A notification client the device enumerator would not let go is still called: its code must
// stay loaded, though the object that registered it is gone.
TEST_F(HalvexUnload, ANotificationClientLeftRegisteredKeepsTheLibraryLoaded) {
  HMODULE halvex = LoadLibraryW(u"Halvex.dll");
  ASSERT_NE(halvex, nullptr);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(halvex, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  const size_t nClients = SimNotificationClientCount();
  // A line endpoint whose empty page the host refuses: no page of Halvex's on the sheet, so the
  // host's release ends the object, and its client with it.
  ASSERT_EQ(OpenSheet({2, -1}, 1), E_FAIL);
  CloseSheet();
  EXPECT_EQ(SimNotificationClientCount(), nClients);
  EXPECT_EQ(canUnload(), S_OK);
  // The same with the unregistration refused: the client stays registered.
  ASSERT_EQ(OpenSheet({2, -1}, 1), E_FAIL);
  SimFailNotificationRegistrations(0, 1);
  CloseSheet();
  SimFailNotificationRegistrations(0, 0);
  EXPECT_EQ(SimNotificationClientCount(), nClients + 1);
  EXPECT_EQ(canUnload(), S_FALSE);
  FreeLibrary(halvex);
}

}  // namespace
