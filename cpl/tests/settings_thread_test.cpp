// Notifications arriving on the notification thread while pages add and remove their callbacks
// on the window thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cpl/endpoint_context.h"
#include "cpl/page_callbacks.h"
#include "cpl/tests/halvex_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/ui/sim.h"

namespace {

using SettingsThreads = HalvexTest;

TEST_F(SettingsThreads, CallbacksComeAndGoWhileChangesArrive) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"HalvexThreadTest";
  RegisterClassExW(&wc);
  HWND hPage = CreateWindowExW(0, u"HalvexThreadTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hPage, nullptr);
  auto context = std::make_unique<CEndpointContext>();
  context->RegisterNotification();
  std::atomic<bool> bStop{false};
  // The writer changes an equaliser key without pause, so notifications keep arriving while
  // callbacks are added and removed on this thread.
  std::thread writer([&] {
    for (DWORD i = 0; !bStop; ++i) SimSetEndpointDword(kHalvexEndpoint, true, PKEY_Eq_Bands0to2, i);
  });
  for (int round = 0; round < 300; ++round) {
    auto callbacks = std::make_unique<CMyEndpointCallbacks>(hPage);
    context->AddCallback(kHalvexEndpoint, callbacks.get());
    SimPumpMessages();
    context->RemoveCallback(callbacks.get());
    if (round % 100 == 99) {  // a sheet closing while changes arrive
      context->UnregisterNotification();
      // The old context is unregistered and destroyed while the writer is still running.
      context = std::make_unique<CEndpointContext>();
      context->RegisterNotification();
    }
  }
  // Shutdown order: stop and join the writer, destroy the context, wait for notifications in
  // flight, then drop messages still queued for hPage before destroying it.
  bStop = true;
  writer.join();
  context.reset();
  SimWaitForNotifications();
  SimDiscardMessages();
  DestroyWindow(hPage);
}

}  // namespace
