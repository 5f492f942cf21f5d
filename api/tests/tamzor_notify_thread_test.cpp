// Registration and unregistration against notifications arriving on the notification thread.
#include <atomic>
#include <thread>

#include "api/tests/tamzor_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/ui/sim.h"

namespace {

class TamzorNotifyThreadTest : public TamzorTest {
 protected:
  void SetUp() override { Load(6, 1); }
};

TEST_F(TamzorNotifyThreadTest, RegistrationRacesNotificationsCleanly) {
  HWND first = SimCreateForeignWindow(u"A", u"First");
  HWND second = SimCreateForeignWindow(u"B", u"Second");
  std::atomic<bool> stop{false};
  // The writer keeps changing an equaliser setting, so notifications reach the notification thread
  // while the loop below registers and unregisters; stop is atomic so the writer sees the main
  // thread's store.
  std::thread writer([this, &stop] {
    for (DWORD i = 0; !stop.load(); ++i) SetFx(PKEY_Eq_Bands0to2, i);
  });
  for (int i = 0; i < 300; ++i) {
    // Odd i targets the first window and even i the second, so each registration switches to
    // another window.
    ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(i % 2 ? first : second, kTamzorEndpoint));
    TZ(UnregisterAudioDeviceCallbackFunction)();
  }
  stop = true;
  writer.join();
  // Notifications still queued from the race are delivered before the posted messages are taken.
  SimWaitForNotifications();
  for (HWND window : {first, second}) {
    for (const tSimPostedMessage& m : SimTakePostedMessages(window)) {
      // Whichever window got a message, it must be the equaliser setting change; the test does not
      // require that any message arrived.
      EXPECT_EQ(m.message, static_cast<UINT>(WM_AUDIO_SETTING_CHANGED));
      EXPECT_EQ(m.wParam, static_cast<WPARAM>(SETTING_CATEGORY_EQUALIZER));
    }
  }
  SimDestroyForeignWindow(first);
  SimDestroyForeignWindow(second);
}

}  // namespace
