// The headphone processing object as the audio engine and a hosting object use it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "apo/headphone/tests/apo_fixture.h"
#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/policy_config.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "platform/registry/registry.h"
#include "testing/realtime_boundary.h"

namespace {

// A second render endpoint, added only by the test that checks that the live count is written to
// every device in the object's collection.
constexpr const char16_t* kSecondEndpoint = u"{0.0.0.00000000}.{kexa-line}";

// Reads a string under HKEY_CLASSES_ROOT; a null value name reads the key's default value. It
// returns "<no key>" when the key cannot be opened and "<no value>" when the query fails, so a
// test can tell a removed key from a missing value. The buffer is zero-filled and the size passed
// is two bytes short of it, so even a value that fills the buffer keeps a terminating zero.
std::u16string ReadRegistryString(const char16_t* path, const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  WCHAR text[512] = {};
  DWORD cb = sizeof text - 2, type = 0;
  LONG status = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::u16string(text) : u"<no value>";
}

// Each test starts from a reset registry, a fresh headset endpoint and a newly registered server,
// so a test that unregisters the class leaves nothing behind for the next test.
class KexaApoTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(SetUpFyndelProcess(&error)) << error;
  }
  // Waits for queued notifications before removing the endpoints, so none of them reaches an
  // endpoint that is already gone.
  void TearDown() override {
    TearDownFyndelProcess();
  }

  // An object made by class id, as a hosting object makes it, initialised with its own record.
  IAudioProcessingObject* CreateInitialised(IMMDeviceCollection* pCollection, HRESULT* pHr = nullptr) {
    // Fails the test but continues when creation fails; callers then use the pointer that was
    // returned.
    IAudioProcessingObject* apo = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_KexaHTAPOLFX, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                               reinterpret_cast<void**>(&apo)),
              S_OK);
    IPropertyStore* fx = SimEndpointStore(kHeadsetEndpoint, true);
    // The headset's effects store goes in the system-effects slot and the caller's collection goes
    // last; the size field is the whole record, which is the only size Initialize accepts.
    APOInitSystemEffects init{{sizeof(APOInitSystemEffects), CLSID_KexaHTAPOLFX}, nullptr, fx, nullptr, pCollection};
    HRESULT hr = apo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
    if (pHr != nullptr) *pHr = hr;
    // Releases the store reference taken here once Initialize has returned.
    fx->Release();
    // Lets queued notifications finish so the caller reads a settled store.
    SimWaitForNotifications();
    return apo;
  }
};

}  // namespace

TEST_F(KexaApoTest, RegistrationWritesTheClassAppIdAndRecord) {
  const char16_t* server = u"CLSID\\{04B5395B-42CD-4AE8-A507-ECD195174022}\\InprocServer32";
  // The server's default value must name the library file that was loaded, and the threading model
  // must be "Both".
  EXPECT_NE(ReadRegistryString(server, nullptr).find(u"libFyndel.so"), std::u16string::npos);
  EXPECT_EQ(ReadRegistryString(server, u"ThreadingModel"), u"Both");
  EXPECT_EQ(ReadRegistryString(u"CLSID\\{04B5395B-42CD-4AE8-A507-ECD195174022}", nullptr), u"KexaHTAPOLFX Class");
  EXPECT_EQ(ReadRegistryString(u"AppID\\{9FE4365A-74C0-4EF7-AA13-11A74AEC8BC1}", nullptr), u"Fyndel");
  // The library's name maps back to the same application id that its own key carries.
  EXPECT_EQ(ReadRegistryString(u"AppID\\Fyndel.DLL", u"AppID"), u"{9FE4365A-74C0-4EF7-AA13-11A74AEC8BC1}");
  const char16_t* record = u"AudioEngine\\AudioProcessingObjects\\{04B5395B-42CD-4AE8-A507-ECD195174022}";
  EXPECT_EQ(ReadRegistryString(record, u"FriendlyName"), u"CKexaHTAPOLFX");
  // The record lists the custom interface id from the ids header as its first interface.
  EXPECT_EQ(ReadRegistryString(record, u"APOInterface0"), u"{61D5786C-CC65-4E13-824F-17DD1D189A22}");

  HMODULE module = LoadLibraryW(u"Fyndel.dll");
  // Calls the unregister export directly, as an uninstaller would.
  auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  ASSERT_EQ(unregisterServer(), S_OK);
  FreeLibrary(module);
  EXPECT_EQ(ReadRegistryString(server, nullptr), u"<no key>");
  EXPECT_EQ(ReadRegistryString(record, u"FriendlyName"), u"<no key>");
  void* object = nullptr;
  // Once the class key is gone, creation by class id fails as unregistered rather than loading the
  // library.
  EXPECT_EQ(CoCreateInstance(CLSID_KexaHTAPOLFX, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
}

TEST_F(KexaApoTest, InterfacesRecordAndLatency) {
  IAudioProcessingObject* apo = CreateInitialised(nullptr);
  for (const IID* iid : {&IID_IAudioProcessingObjectRT, &IID_IAudioProcessingObjectConfiguration, &IID_IMMNotificationClient,
                         &IID_IAudioSystemEffects, &IID_IKexaHTAPOLFX}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(apo->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    SafeRelease(&p);
  }
  APO_REG_PROPERTIES* record = nullptr;
  ASSERT_EQ(apo->GetRegistrationProperties(&record), S_OK);
  // The flags and the instance limit are compared with the values the record is expected to carry.
  EXPECT_EQ(record->Flags, 13);
  EXPECT_EQ(record->u32MaxInstances, 0xFFFFFFFFu);
  CoTaskMemFree(record);
  HNSTIME latency = 0;
  EXPECT_EQ(apo->GetLatency(&latency), S_OK);
  // The latency is one 512-frame engine block at 48000 Hz in 100-ns units: 512 × 10,000,000 /
  // 48000 = 106,666 after integer division.
  EXPECT_EQ(latency, 512LL * 10000000 / 48000);
  UINT32 channels = 0;
  // Before a lock the object has no connection, so it cannot report a channel count.
  EXPECT_EQ(apo->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
  apo->Release();
}

TEST_F(KexaApoTest, InitializeTakesOnlyTheWholeRecordAndCountsOnce) {
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KexaHTAPOLFX, nullptr, CLSCTX_ALL, IID_IAudioProcessingObject,
                             reinterpret_cast<void**>(&apo)),
            S_OK);
  IMMDeviceCollection* collection = SimEndpointCollection(&kHeadsetEndpoint, 1);
  // This record carries no effects store, only the collection; Initialize still counts the object
  // and registers its client.
  APOInitSystemEffects init{{sizeof init, CLSID_KexaHTAPOLFX}, nullptr, nullptr, nullptr, collection};
  BYTE* data = reinterpret_cast<BYTE*>(&init);
  const size_t clientsBefore = SimNotificationClientCount();
  // Only the exact record size with a non-null pointer is accepted. A null pointer gives
  // E_INVALIDARG at any size, a zero size with data gives E_POINTER, and 55 or 57 bytes give
  // E_INVALIDARG.
  EXPECT_EQ(apo->Initialize(56, nullptr), E_INVALIDARG);
  EXPECT_EQ(apo->Initialize(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(apo->Initialize(0, data), E_POINTER);
  EXPECT_EQ(apo->Initialize(55, data), E_INVALIDARG);
  EXPECT_EQ(apo->Initialize(57, data), E_INVALIDARG);
  ASSERT_EQ(apo->Initialize(56, data), S_OK);
  ASSERT_EQ(apo->Initialize(56, data), S_OK);  // a second call neither counts nor registers again
  SimWaitForNotifications();
  EXPECT_EQ(ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams), 1u);
  // Exactly one notification client was added, even though Initialize succeeded twice.
  EXPECT_EQ(SimNotificationClientCount(), clientsBefore + 1);
  apo->Release();
  SimWaitForNotifications();
  EXPECT_EQ(ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams), 0u);
  // No client of the gone object is left behind to be called.
  ASSERT_EQ(SimNotificationClientCount(), clientsBefore);
  // A write after the release raises a notification. It must reach no client of the freed object,
  // or this test would touch freed memory.
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_Surround, 1);
  SimWaitForNotifications();
  collection->Release();
}

TEST_F(KexaApoTest, PublishesTheLiveCountOnEveryDevice) {
  ASSERT_EQ(SimAddEndpoint(kSecondEndpoint, eRender, u"Line"), S_OK);
  const LPCWSTR ids[2] = {kHeadsetEndpoint, kSecondEndpoint};
  IMMDeviceCollection* collection = SimEndpointCollection(ids, 2);
  IAudioProcessingObject* first = CreateInitialised(collection);
  IAudioProcessingObject* hosted = CreateInitialised(collection);
  // Both objects share one count, and it is written to each device in the collection, not only to
  // the headset.
  for (const LPCWSTR id : ids) EXPECT_EQ(ReadFx(id, PKEY_Headphone_ActiveStreams), 2u);
  hosted->Release();
  SimWaitForNotifications();
  for (const LPCWSTR id : ids) EXPECT_EQ(ReadFx(id, PKEY_Headphone_ActiveStreams), 1u);
  first->Release();
  collection->Release();
}

TEST_F(KexaApoTest, LiveCountIsSharedWithAnotherProcess) {
  IMMDeviceCollection* collection = SimEndpointCollection(&kHeadsetEndpoint, 1);
  IAudioProcessingObject* first = CreateInitialised(collection);
  EXPECT_EQ(ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams), 1u);
  // The other process sees this process's object in its count, then its own object go.
  FILE* helper = popen(INSTANCE_HELPER, "r");
  ASSERT_NE(helper, nullptr);
  unsigned withBoth = 0, afterRelease = 0;
  EXPECT_EQ(std::fscanf(helper, "%u %u", &withBoth, &afterRelease), 2);
  // A non-zero exit status means the helper's setup or creation failed.
  EXPECT_EQ(pclose(helper), 0);
  EXPECT_EQ(withBoth, 2u);
  EXPECT_EQ(afterRelease, 1u);
  IAudioProcessingObject* second = CreateInitialised(collection);
  // After the helper has gone, a new object here brings the count to 2, so the helper's release
  // took away only its own object.
  EXPECT_EQ(ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams), 2u);
  second->Release();
  first->Release();
  collection->Release();
}

TEST_F(KexaApoTest, AnswersFormatQuestions) {
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
  auto f = [](UINT32 channels, UINT32 rate) { return CSimAudioEngine::FloatFormat(channels, rate); };
  WAVEFORMATEXTENSIBLE pcm16 = f(2, 48000);
  pcm16.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  pcm16.Format.wBitsPerSample = 16;
  pcm16.Samples.wValidBitsPerSample = 16;
  pcm16.Format.nBlockAlign = 4;
  const WAVEFORMATEXTENSIBLE stereo = f(2, 48000), six = f(6, 48000), quad = f(4, 48000);
  const WAVEFORMATEXTENSIBLE stereo44 = f(2, 44100), six44 = f(6, 44100);
  const WAVEFORMATEXTENSIBLE five = f(5, 48000), three = f(3, 48000), mono = f(1, 48000), eight = f(8, 48000), ten = f(10, 48000);
  const struct {
    bool bInput;
    const WAVEFORMATEXTENSIBLE* opposite;
    const WAVEFORMATEXTENSIBLE* requested;
    HRESULT hr;
    // With APOERR_FORMAT_NOT_SUPPORTED and a non-zero channel count, the answer is the format the
    // object proposes in place of the request.
    UINT32 answerChannels;  // 0: nothing handed out
    DWORD answerMask;
    bool bAnswerFloat;
  } cases[] = {
      {true, &stereo, &six, S_OK, 6, 0x3F, true},
      {true, &stereo, &eight, S_OK, 8, 0x63F, true},
      {true, &stereo, &stereo, S_OK, 2, 0x3, true},
      {true, &stereo, &five, APOERR_FORMAT_NOT_SUPPORTED, 6, 0x3F, true},
      {true, &stereo, &three, APOERR_FORMAT_NOT_SUPPORTED, 4, 0x33, true},
      {true, &stereo, &mono, APOERR_FORMAT_NOT_SUPPORTED, 2, 0x3, true},
      {true, &stereo, &ten, APOERR_FORMAT_NOT_SUPPORTED, 6, 0x3F, true},
      {true, &quad, &stereo, APOERR_FORMAT_NOT_SUPPORTED, 2, 0x3, true},
      {true, &stereo, &stereo44, APOERR_FORMAT_NOT_SUPPORTED, 0, 0, false},
      {true, &stereo44, &stereo, APOERR_FORMAT_NOT_SUPPORTED, 0, 0, false},
      {true, &stereo, &pcm16, APOERR_FORMAT_NOT_SUPPORTED, 0, 0, false},
      {true, nullptr, &pcm16, S_FALSE, 2, 0x3, true},
      {true, nullptr, &six44, S_OK, 6, 0x3F, true},
      {false, nullptr, &stereo, S_OK, 2, 0x3, true},
      {false, &six, &stereo, S_OK, 2, 0x3, true},
      {false, &six44, &stereo, APOERR_FORMAT_NOT_SUPPORTED, 0, 0, false},
      {false, nullptr, &six, APOERR_FORMAT_NOT_SUPPORTED, 2, 0x3, true},
      {false, nullptr, &stereo44, APOERR_FORMAT_NOT_SUPPORTED, 2, 0x3, true},
      {false, nullptr, &pcm16, APOERR_FORMAT_NOT_SUPPORTED, 2, 0x3, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    WAVEFORMATEXTENSIBLE answer;
    // A null opposite lets the object judge the request alone.
    const WAVEFORMATEX* opposite = c.opposite != nullptr ? &c.opposite->Format : nullptr;
    HRESULT hr = c.bInput ? engine.AskInputFormat(opposite, &c.requested->Format, &answer)
                          : engine.AskOutputFormat(opposite, &c.requested->Format, &answer);
    EXPECT_EQ(hr, c.hr) << "row " << row;
    EXPECT_EQ(answer.Format.nChannels, c.answerChannels) << "row " << row;
    if (c.answerChannels != 0) {
      EXPECT_EQ(answer.dwChannelMask, c.answerMask) << "row " << row;
      EXPECT_EQ(answer.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, c.bAnswerFloat) << "row " << row;
      // Every proposal made with a refusal is at 48000 Hz, whatever rate was asked.
      if (c.hr == APOERR_FORMAT_NOT_SUPPORTED) {
        EXPECT_EQ(answer.Format.nSamplesPerSec, 48000u) << "row " << row;
      }
    }
    ++row;
  }
}

TEST_F(KexaApoTest, AFailedLockLeavesTheObjectUnlocked) {
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
  EXPECT_EQ(engine.Lock(2, 2, 44100), APOERR_FORMAT_NOT_SUPPORTED);
  // One channel gets past the base class's format checks but is refused by the engine's channel
  // range.
  EXPECT_EQ(engine.Lock(1, 2, 48000), APOERR_FORMAT_NOT_SUPPORTED);  // passes the base, not the engine
  // Every refused lock leaves the object unlocked, so the engine's next lock starts clean.
  EXPECT_EQ(engine.Unlock(), APOERR_ALREADY_UNLOCKED);
  // Fails the first real-time allocation of the next lock.
  SimRtAllocatorFail(0, 1);
  EXPECT_EQ(engine.Lock(2, 2, 48000), E_OUTOFMEMORY);
  EXPECT_EQ(engine.Unlock(), APOERR_ALREADY_UNLOCKED);
  EXPECT_EQ(engine.Lock(2, 2, 48000), S_OK);
  // A second lock without an unlock is refused while the first lock stays in place.
  EXPECT_EQ(engine.Lock(2, 2, 48000), APOERR_APO_LOCKED);
  EXPECT_EQ(engine.Unlock(), S_OK);
}

TEST_F(KexaApoTest, CallsOnTheWrongSideOfTheRealTimeBoundaryStopTheProcess) {
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
  // Six channels, so the real-time path under test has its block buffers.
  ASSERT_EQ(engine.Lock(6, 2, 48000), S_OK);
  ExpectCallsOnTheWrongThreadToStop(engine);
  EXPECT_EQ(engine.Unlock(), S_OK);
}

TEST_F(KexaApoTest, EveryFailedAllocationOfALockIsRefusedAndLeavesNothing) {
  // Locks in this order: the first one, one that needs larger buffers, one that reuses them. Each
  // real-time allocation of the last lock fails in turn: the lock is refused and the object
  // unlocked, or it plays; a later lock plays; nothing is left allocated once the object goes.
  const UINT32 sequence[] = {2, 6, 4};
  std::vector<float> in = MakeSine(480 * 4, 6, 0.5f), out(480 * 4 * 2);
  auto playsSound = [&](CSimAudioEngine& engine) {
    std::fill(out.begin(), out.end(), 0.0f);
    engine.Process(in.data(), out.data(), 4);
    return std::any_of(out.begin(), out.end(), [](float x) { return std::fabs(x) > 0.01f; });
  };
  for (size_t step = 0; step < std::size(sequence); ++step) {
    // The first round fails nothing and counts the lock's allocations.
    int64_t allocationsOfTheLock = 0;
    for (int64_t failing = -1; failing < allocationsOfTheLock; ++failing) {
      SCOPED_TRACE("lock " + std::to_string(step) + ", allocation " + std::to_string(failing));
      const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
      {
        CSimAudioEngine engine;
        ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
        // Replays the earlier locks of the sequence, so the lock under test finds the buffers
        // those locks left.
        for (size_t k = 0; k < step; ++k) {
          ASSERT_EQ(engine.Lock(sequence[k], 2, 48000), S_OK);
          EXPECT_TRUE(playsSound(engine));
          ASSERT_EQ(engine.Unlock(), S_OK);
        }
        const uint64_t atLock = SimRtAllocatorCounts().nAllocations;
        // A count of zero turns failures off; otherwise only the allocation numbered "failing"
        // from now on fails.
        SimRtAllocatorFail(failing, failing >= 0 ? 1 : 0);
        const HRESULT hr = engine.Lock(sequence[step], 2, 48000);
        // Turned off again straight away, so the checks that follow cannot fail an allocation.
        SimRtAllocatorFail(0, 0);
        if (failing < 0) {
          ASSERT_EQ(hr, S_OK);
          allocationsOfTheLock = static_cast<int64_t>(SimRtAllocatorCounts().nAllocations - atLock);
        }
        if (SUCCEEDED(hr)) {
          EXPECT_TRUE(playsSound(engine));
        } else {
          EXPECT_EQ(hr, E_OUTOFMEMORY);
          EXPECT_EQ(engine.Unlock(), APOERR_ALREADY_UNLOCKED);
          // After a refused lock, the same lock must succeed and play.
          ASSERT_EQ(engine.Lock(sequence[step], 2, 48000), S_OK);
          EXPECT_TRUE(playsSound(engine));
        }
        engine.Unlock();
      }
      const tSimRtAllocatorCounts after = SimRtAllocatorCounts();
      // The number of frees must match the number of allocations over the whole round, whether the
      // lock was refused or not.
      EXPECT_EQ(after.nAllocations - before.nAllocations, after.nFrees - before.nFrees) << "real-time memory left";
    }
    // Two channels and then six each allocate the two block buffers. Four channels after six fits
    // in them, so that lock allocates nothing.
    EXPECT_EQ(allocationsOfTheLock, step == 2 ? 0 : 2) << "the block buffers, made anew only when they grow";
  }
}

TEST_F(KexaApoTest, LockPublishesTheMultichannelState) {
  const struct {
    DWORD multichannel, activeStreams;
    UINT32 channels;
    DWORD expected;
  } cases[] = {
      {1, 2, 2, 1},  // another stream may be multichannel: left alone
      {1, 1, 2, 0},
      {0, 2, 6, 1},
      {1, 2, 6, 1},
  };
  for (const auto& c : cases) {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
    WriteFx(kHeadsetEndpoint, PKEY_Headphone_MultichannelInput, c.multichannel);
    // Written after creation, so the lock reads this count and not the one the object published
    // itself.
    WriteFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams, c.activeStreams);
    ASSERT_EQ(engine.Lock(c.channels, 2, 48000), S_OK);
    SimWaitForNotifications();
    EXPECT_EQ(ReadFx(kHeadsetEndpoint, PKEY_Headphone_MultichannelInput), c.expected)
        << c.multichannel << " " << c.activeStreams << " " << c.channels;
    engine.Unlock();
  }
}

TEST_F(KexaApoTest, WithoutThePolicyObjectNothingIsPublishedAndSoundGoesOn) {
  // Without the policy class the object writes nothing to the store, yet the stream must still
  // play.
  SimSetSystemClassAvailable(CLSID_PolicyConfigVista, false);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  std::vector<float> in = MakeSine(480 * 10, 2, 0.5f), out(480 * 10 * 2);
  engine.Process(in.data(), out.data(), 10);
  SimSetSystemClassAvailable(CLSID_PolicyConfigVista, true);
  // The fixture reads a key that was never written as 0xDEADBEEF.
  EXPECT_EQ(ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams), 0xDEADBEEFu);  // never written
  float peak = 0.0f;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.1f);
}

TEST_F(KexaApoTest, SilentRunRestartsTheEngineOnce) {
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  std::vector<float> in = MakeSine(480 * 20, 2, 0.5f), out(480 * 20 * 2);
  engine.Process(in.data(), out.data(), 20);
  // Three silent buffers in, and the output is flagged silent as well.
  engine.Process(nullptr, nullptr, 3, BUFFER_SILENT);
  EXPECT_EQ(engine.LastOutputFlags(), BUFFER_SILENT);
  engine.Process(in.data(), out.data(), 20);
  // The first 512 frames after the silence come from the cleared accumulator; sound follows.
  for (size_t i = 0; i < 512 * 2; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  float peak = 0.0f;
  for (size_t i = 512 * 2; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_GT(peak, 0.1f);
  // An invalid buffer leaves the output buffer untouched: it still holds the last valid buffer.
  const size_t samplesPerBuffer = 2 * engine.FramesPerBuffer();
  const std::vector<float> lastValid(out.end() - samplesPerBuffer, out.end());
  std::vector<float> afterInvalid(samplesPerBuffer, NAN);
  engine.Process(in.data(), afterInvalid.data(), 1, BUFFER_INVALID);
  EXPECT_EQ(engine.LastOutputFlags(), BUFFER_INVALID);
  EXPECT_EQ(afterInvalid, lastValid);
}

TEST_F(KexaApoTest, EightChannelsPlayTheirFirstSix) {
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_Surround, 1);
  const size_t frames = 480 * 12;
  std::vector<float> six = MakeSine(frames, 6, 0.3f), eight(frames * 8);
  for (size_t i = 0; i < frames; ++i) {
    // Channels 6 and 7 carry full-scale alternating samples. Exact equality with the six-channel
    // run proves they reach the output not at all.
    for (int c = 0; c < 8; ++c) eight[i * 8 + c] = c < 6 ? six[i * 6 + c] : 0.9f * ((i + c) % 2 ? 1.0f : -1.0f);
  }
  std::vector<float> outSix(frames * 2), outEight(frames * 2);
  for (auto [channels, in, out] : {std::tuple{6u, &six, &outSix}, std::tuple{8u, &eight, &outEight}}) {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
    ASSERT_EQ(engine.Lock(channels, 2, 48000), S_OK);
    engine.Process(in->data(), out->data(), 12);
  }
  EXPECT_EQ(outSix, outEight);
}

TEST_F(KexaApoTest, NonFiniteInputCountsAsSilenceWithoutASilentBuffer) {
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_Surround, EncodeHeadphoneSurround(1));
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_SurroundOption, EncodeSurroundOption(1));
  // All effects are on, so every processing path sees the non-finite samples.
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_BassEnhance, EncodeHeadphoneLevel(1, 8));
  WriteFx(kHeadsetEndpoint, PKEY_Headphone_Upmix, EncodeHeadphoneUpmix(1));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    UINT32 channels;
    uint32_t channelMask;
    float value;
  } cases[] = {{"NaN in C", 6, 1u << 2, nan}, {"NaN in LFE", 6, 1u << 3, nan}, {"infinities everywhere", 6, 0x3F, inf},
               {"NaN in both, up-mixed stereo", 2, 0x3, nan}};
  const size_t buffers = 60, frames = 480 * buffers;
  auto render = [&](UINT32 channels, const std::vector<float>& in) {
    // A fresh engine for each render, so the two renders start from the same state.
    CSimAudioEngine engine;
    EXPECT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
    EXPECT_EQ(engine.Lock(channels, 2, 48000), S_OK);
    std::vector<float> out(frames * 2);
    engine.Process(in.data(), out.data(), buffers);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> in = MakeSine(frames, static_cast<int>(c.channels), 0.3f), silenced = in;
    // Frames 9617 through 11039 (1423 frames) cross the 512-frame block boundaries at 9728, 10240
    // and 10752.
    for (size_t i = 20 * 480 + 17; i < 23 * 480; ++i) {  // three buffers' worth, across blocks
      for (UINT32 ch = 0; ch < c.channels; ++ch) {
        if ((c.channelMask >> ch & 1) == 0) continue;
        // Signs alternate with frame and channel, so a NaN or an infinity of both signs reaches
        // each chosen channel.
        in[i * c.channels + ch] = (i + ch) % 2 ? c.value : -c.value;
        silenced[i * c.channels + ch] = 0.0f;
      }
    }
    const std::vector<float> out = render(c.channels, in);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    // The output must equal, bit for bit, the output of the same input with those samples set to
    // zero.
    EXPECT_EQ(out, render(c.channels, silenced));
  }
}

namespace {

// Writes one of the dump settings that the object reads from the machine's Audio key; a failed
// write stops the test.
void SetAudioValue(const char16_t* name, DWORD type, const void* data, DWORD cb) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), cb), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Returns standard output and standard error together; a command that cannot be started yields an
// empty string.
std::string RunCommand(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char text[256];
  while (pipe != nullptr && std::fgets(text, sizeof text, pipe) != nullptr) output += text;
  if (pipe != nullptr) pclose(pipe);
  return output;
}

}  // namespace

TEST_F(KexaApoTest, DebugDumpIsA24BitStereoWavFileOthersRead) {
  const struct {
    DWORD mode;
    bool bWritten;
  } cases[] = {{0, false}, {1, true}, {6, true}, {7, false}};
  for (const auto& c : cases) {
    // A name of this process's own: the whole program and its single cases may run at once.
    const std::string path =
        testing::TempDir() + "kexa_dump_" + std::to_string(getpid()) + "_" + std::to_string(c.mode) + ".wav";
    std::remove(path.c_str());
    std::u16string widePath = WideFromUtf8(path);
    SetAudioValue(u"KexaDumpDataMode", REG_DWORD, &c.mode, 4);
    SetAudioValue(u"KexaDumpDataPath", REG_SZ, widePath.c_str(), static_cast<DWORD>((widePath.size() + 1) * 2));
    {
      CSimAudioEngine engine;
      ASSERT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint), S_OK);
      ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
      std::vector<float> in = MakeSine(48000, 2, 0.5f);
      // Only the dump is checked, so no output buffer is given. One hundred buffers of 480 frames
      // is 48000 frames.
      engine.Process(in.data(), nullptr, 100);
      engine.Unlock();
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_EQ(file.good(), c.bWritten) << c.mode;
    if (!c.bWritten) continue;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    // 48000 / 512 = 93 whole blocks; the last 384 frames fill no block and are absent from the
    // file.
    const uint32_t blocks = 48000 / 512;  // whole blocks processed
    // A 44-byte header plus 93 × 512 frames × 6 bytes (two 3-byte samples) gives 285,696 data
    // bytes.
    ASSERT_EQ(bytes.size(), 44u + blocks * 512 * 6);
    auto word = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24; };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own field: 36 header bytes plus the data.
    EXPECT_EQ(word(4), 36u + blocks * 512 * 6);
    EXPECT_EQ(word(24), 48000u);
    // The byte rate is 48000 frames × 6 bytes = 288,000.
    EXPECT_EQ(word(28), 288000u);
    EXPECT_EQ(word(40), blocks * 512 * 6);
    // sox and ffmpeg read it as 24-bit stereo of the same length.
    EXPECT_EQ(RunCommand("sox --i -b '" + path + "'"), "24\n");
    EXPECT_EQ(RunCommand("sox --i -c '" + path + "'"), "2\n");
    EXPECT_EQ(RunCommand("sox --i -s '" + path + "'"), std::to_string(blocks * 512) + "\n");
    std::string probeInfo =
        RunCommand("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 '" + path + "'");
    EXPECT_EQ(probeInfo, "pcm_s24le,48000,2\n");
    std::remove(path.c_str());
  }
}
