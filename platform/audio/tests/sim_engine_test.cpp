// The simulated audio engine treats an exception that leaves an object's method as the audio
// engine's process does: the run ends, naming the method and what was thrown. Neither thrown on to
// the caller nor swallowed.
#include <gtest/gtest.h>

#include <string>

#include "platform/audio/sim.h"
#include "platform/audio/tests/engine_test_apo.h"
#include "platform/audio/tests/test_notification_client.h"
#include "platform/com/com.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{engine}";

class CThrowingClient final : public CTestNotificationClient {
 public:
  HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { throw std::runtime_error("planted"); }
};

// Hosts an object whose method throws and makes the engine call it: the run must end there.
void RunUntil(CEngineTestApo::eMethod throwing) {
  ASSERT_EQ(SimAddEndpoint(kEndpoint, eRender, u"Engine"), S_OK);
  auto* apo = new CEngineTestApo(throwing);
  CSimAudioEngine engine;
  EXPECT_EQ(engine.Host(apo, kEndpoint), S_OK);
  apo->Release();  // the engine holds it now
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  EXPECT_EQ(engine.AskInputFormat(&stereo.Format, &stereo.Format, nullptr), S_OK);
  EXPECT_EQ(engine.AskOutputFormat(&stereo.Format, &stereo.Format, nullptr), S_OK);
  EXPECT_EQ(engine.Lock(2, 2, 48000), S_OK);
  engine.Process(nullptr, nullptr, 1);
  EXPECT_EQ(engine.Unlock(), S_OK);
  engine.Release();
}

// A change delivered on the notification thread to a client whose callback throws.
void DeliverToAThrowingClient() {
  ASSERT_EQ(SimAddEndpoint(kEndpoint, eRender, u"Engine"), S_OK);
  IMMDeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            S_OK);
  static CThrowingClient client;
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
  const PROPERTYKEY key = {{0x76C0ECFC, 0xAC25, 0x408C, {0x93, 0xE4, 0xD8, 0x42, 0x66, 0x9A, 0x7B, 0x1C}}, 1};
  SimSetEndpointDword(kEndpoint, true, key, 1);
  SimWaitForNotifications();
}

TEST(SimAudioEngineDeathTest, AnExceptionLeavingAnObjectsMethodEndsTheRunNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    CEngineTestApo::eMethod method;
    const char* pszName;
  } cases[] = {
      {CEngineTestApo::kQueryInterface, "IAudioProcessingObject::QueryInterface"},
      {CEngineTestApo::kInitialize, "IAudioProcessingObject::Initialize"},
      {CEngineTestApo::kIsInputFormatSupported, "IAudioProcessingObject::IsInputFormatSupported"},
      {CEngineTestApo::kIsOutputFormatSupported, "IAudioProcessingObject::IsOutputFormatSupported"},
      {CEngineTestApo::kLockForProcess, "IAudioProcessingObjectConfiguration::LockForProcess"},
      {CEngineTestApo::kAPOProcess, "IAudioProcessingObjectRT::APOProcess"},
      {CEngineTestApo::kUnlockForProcess, "IAudioProcessingObjectConfiguration::UnlockForProcess"},
      {CEngineTestApo::kRelease, "IAudioProcessingObject::Release"},
  };
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const auto& c : cases) {
    EXPECT_DEATH(RunUntil(c.method), std::string(c.pszName) + " threw std::runtime_error: planted") << c.pszName;
  }
  CoUninitialize();
}

TEST(SimAudioEngineDeathTest, AnExceptionLeavingANotificationClientEndsTheRunNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_DEATH(DeliverToAThrowingClient(), "IMMNotificationClient::OnPropertyValueChanged threw std::runtime_error: planted");
  CoUninitialize();
}

// An object whose methods let nothing escape runs the whole way.
TEST(SimAudioEngine, AnObjectThatThrowsNothingRunsTheWholeWay) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RunUntil(CEngineTestApo::kNone);
  SimRemoveAllEndpoints();
  CoUninitialize();
}

}  // namespace
