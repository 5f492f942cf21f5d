#include "testing/realtime_boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"

namespace {

std::string RoleName(eThreadRole role) {
  switch (role) {
    case kThreadConfiguration:
      return "the configuration thread";
    case kThreadRealTime:
      return "the real-time thread";
    case kThreadNotification:
      return "the notification thread";
    default:
      return "a thread of no audio-engine role";
  }
}

}  // namespace

void ExpectCallsOnTheWrongThreadToStop(CSimAudioEngine& engine) {
  // Each call is made by a fork of this process, on the object as it is here: a child that ran the
  // test again from its start would make objects of its own, which a library may count across
  // processes, and end without taking them back. No thread holds a lock of the object at the fork:
  // the engine's threads are idle and no notification is on its way.
  GTEST_FLAG_SET(death_test_style, "fast");
  SimWaitForNotifications();
  IAudioProcessingObject* apo = engine.Object();
  ASSERT_NE(apo, nullptr);
  IAudioProcessingObjectRT* rt = nullptr;
  IAudioProcessingObjectConfiguration* config = nullptr;
  IMMNotificationClient* client = nullptr;
  ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
  ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)), S_OK);
  ASSERT_EQ(apo->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client)), S_OK);

  // A valid buffer of the locked stream, so that only the thread is wrong.
  const UINT32 frames = engine.FramesPerBuffer();
  std::vector<float> in(static_cast<size_t>(frames) * engine.InChannels()), out(static_cast<size_t>(frames) * engine.OutChannels());
  APO_CONNECTION_PROPERTY i = {reinterpret_cast<UINT_PTR>(in.data()), frames, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY o = {reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY* ins[1] = {&i};
  APO_CONNECTION_PROPERTY* outs[1] = {&o};
  for (const eThreadRole role : {kThreadConfiguration, kThreadNotification, kThreadOther}) {
    EXPECT_DEATH(
        {
          CSimThreadRole wrong(role);
          rt->APOProcess(1, ins, 1, outs);
        },
        "real-time entry point .*APOProcess.* called on " + RoleName(role))
        << RoleName(role);
  }

  // Arguments each call refuses at once, so that a call let through comes back instead of dying.
  const PROPERTYKEY key{};
  const std::pair<const char*, std::function<void()>> configurationCalls[] = {
      {"Initialize", [&] { apo->Initialize(0, nullptr); }},
      {"IsInputFormatSupported", [&] { apo->IsInputFormatSupported(nullptr, nullptr, nullptr); }},
      {"IsOutputFormatSupported", [&] { apo->IsOutputFormatSupported(nullptr, nullptr, nullptr); }},
      {"GetInputChannelCount", [&] { apo->GetInputChannelCount(nullptr); }},
      {"LockForProcess", [&] { config->LockForProcess(0, nullptr, 0, nullptr); }},
      {"UnlockForProcess", [&] { config->UnlockForProcess(); }},
      {"OnPropertyValueChanged", [&] { client->OnPropertyValueChanged(u"", key); }},
      {"OnDeviceStateChanged", [&] { client->OnDeviceStateChanged(u"", 0); }},
      {"OnDeviceAdded", [&] { client->OnDeviceAdded(u""); }},
      {"OnDeviceRemoved", [&] { client->OnDeviceRemoved(u""); }},
      {"OnDefaultDeviceChanged", [&] { client->OnDefaultDeviceChanged(eRender, eConsole, u""); }},
  };
  for (const auto& [name, call] : configurationCalls) {
    EXPECT_DEATH(
        {
          CSimThreadRole realTime(kThreadRealTime);
          call();
        },
        std::string("configuration entry point .*") + name + ".* called on the real-time thread")
        << name;
  }
  SafeRelease(&client);
  SafeRelease(&config);
  SafeRelease(&rt);
}
