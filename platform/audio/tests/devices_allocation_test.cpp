// Memory that runs out inside the device API's calls: each allocation a call makes is failed in
// turn. The call answers E_OUTOFMEMORY as Windows does, never throws, and leaves the endpoints,
// their stores and the registered clients as they were, with no change notified; a run that
// reaches no failure does what the call does with memory to spare.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <endpointvolume.h>
#include "platform/audio/base_apo.h"
#include "platform/audio/policy_config.h"
#include "platform/audio/sim.h"
#include "platform/audio/tests/test_notification_client.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"
#include "testing/fail_each_allocation.h"

namespace {

// Endpoint IDs of a render headset and a capture microphone.
constexpr const char16_t* kHeadset = u"{0.0.0.00000000}.{headset}";
constexpr const char16_t* kMic = u"{0.0.1.00000000}.{mic}";
const PROPERTYKEY kKey = {{0x76C0ECFC, 0xAC25, 0x408C, {0x93, 0xE4, 0xD8, 0x42, 0x66, 0x9A, 0x7B, 0x1C}}, 1};
// Shares the number key's format ID and differs only in its property ID.
const PROPERTYKEY kTextKey = {kKey.fmtid, 2};

// Counts property changes notified, the only notification the snapshots report.
class CCountingClient final : public CTestNotificationClient {
 public:
  HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    ++nChanges;
    return S_OK;
  }
  std::atomic<int> nChanges{0};
};

// A record built once for the registration test and for CRecordOnlyApo; its name is copied without
// a terminator, which the zero-initialized record supplies.
const APO_REG_PROPERTIES kRecord = [] {
  APO_REG_PROPERTIES r{};
  r.clsid = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
  r.Flags = APO_FLAG_DEFAULT;
  std::u16string name = u"Test";
  std::copy(name.begin(), name.end(), r.szFriendlyName);
  r.u32MinInputConnections = r.u32MaxInputConnections = 1;
  r.u32MinOutputConnections = r.u32MaxOutputConnections = 1;
  r.u32NumAPOInterfaces = 1;
  r.iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
  return r;
}();

class CRecordOnlyApo final : public CBaseAudioProcessingObject {
 public:
  // Only the registration record matters; the remaining methods do nothing.
  CRecordOnlyApo() : CBaseAudioProcessingObject(&kRecord) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
};

class DevicesOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&enumerator)),
              S_OK);
    // The watcher stays registered for the whole test so every change during a call is counted.
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&watcher), S_OK);
  }
  void TearDown() override {
    SafeRelease(&headset);
    SafeRelease(&collection);
    enumerator->UnregisterEndpointNotificationCallback(&watcher);
    SafeRelease(&enumerator);
    // The endpoints and registry are reset so each test starts from an empty simulation.
    SimRemoveAllEndpoints();
    SimRegistryReset();
    CoUninitialize();
  }

  // Two endpoints, the headset's effects store holding a number and a text; no change pending.
  // The headset's device and a collection of it are at hand, so a call needs no allocation of its
  // own but the one under test.
  void Prepare() {
    SafeRelease(&headset);
    SafeRelease(&collection);
    SimRemoveAllEndpoints();
    SimRegistryReset();
    ASSERT_EQ(SimAddEndpoint(kHeadset, eRender, u"Headset"), S_OK);
    ASSERT_EQ(SimAddEndpoint(kMic, eCapture, u"Microphone"), S_OK);
    ASSERT_EQ(SimSetEndpointDword(kHeadset, true, kKey, 1), S_OK);
    ASSERT_EQ(SimSetEndpointString(kHeadset, true, kTextKey, u"before"), S_OK);
    ASSERT_EQ(enumerator->GetDevice(kHeadset, &headset), S_OK);
    const LPCWSTR ids[] = {kHeadset};
    collection = SimEndpointCollection(ids, 1);
    // Notifications from the setup itself are delivered before the counter is zeroed so they are
    // not counted as the call's changes.
    SimWaitForNotifications();
    watcher.nChanges = 0;
  }

  // What the calls may change: the endpoints, the headset's values, the clients, the changes
  // notified.
  std::string Snapshot() {
    // Pending notifications are delivered first so the change count includes everything the call
    // caused.
    SimWaitForNotifications();
    std::string text;
    IMMDeviceCollection* all = nullptr;
    UINT n = 0;
    if (enumerator->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, &all) == S_OK) all->GetCount(&n);
    SafeRelease(&all);
    text += "endpoints " + std::to_string(n);
    DWORD value = 0;
    // The effects store's number is read through the simulation and its text through a store, so
    // both paths are covered.
    text += SimGetEndpointDword(kHeadset, true, kKey, &value) ? ", value " + std::to_string(value) : ", no value";
    if (IPropertyStore* store = SimEndpointStore(kHeadset, true)) {
      PROPVARIANT v;
      if (store->GetValue(kTextKey, &v) == S_OK && v.vt == VT_LPWSTR) text += ", text " + Utf8FromWide(v.pwszVal);
      PropVariantClear(&v);
      store->Release();
    }
    text += ", clients " + std::to_string(SimNotificationClientCount());
    text += ", changes " + std::to_string(watcher.nChanges.load());
    return text;
  }

  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* headset = nullptr;
  IMMDeviceCollection* collection = nullptr;
  CCountingClient watcher;  // every change notified
};

// A call that hands out an object answers with none when it fails; what it made is released here.
template <class T>
HRESULT Made(HRESULT hr, T* object) {
  // The device API's contract: a failure hands out no object and a success always does; either
  // breach turns into an error code the test reports.
  if (FAILED(hr) && object != nullptr) return E_UNEXPECTED;
  if (SUCCEEDED(hr) && object == nullptr) return E_POINTER;
  if (object != nullptr) object->Release();
  return hr;
}

TEST_F(DevicesOutOfMemory, CallsAnswerEOutOfMemoryAndChangeNothing) {
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"EnumAudioEndpoints",
       [&] {
         IMMDeviceCollection* c = nullptr;
         const HRESULT made = enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &c);
         return Made(made, c);
       }},
      {"GetDefaultAudioEndpoint",
       [&] {
         IMMDevice* d = nullptr;
         const HRESULT made = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &d);
         return Made(made, d);
       }},
      {"GetDevice",
       [&] {
         IMMDevice* d = nullptr;
         const HRESULT made = enumerator->GetDevice(kMic, &d);
         return Made(made, d);
       }},
      {"the collection's Item",
       [&] {
         IMMDevice* d = nullptr;
         const HRESULT made = collection->Item(0, &d);
         return Made(made, d);
       }},
      {"the device's GetId",
       [&] {
         LPWSTR id = nullptr;
         HRESULT hr = headset->GetId(&id);
         // A successful GetId must return the headset's own ID; the string is freed on every path,
         // and CoTaskMemFree accepts null.
         if (SUCCEEDED(hr) && WideCompare(id, kHeadset) != 0) hr = E_UNEXPECTED;
         CoTaskMemFree(id);
         return hr;
       }},
      {"the device's OpenPropertyStore",
       [&] {
         IPropertyStore* store = nullptr;
         const HRESULT made = headset->OpenPropertyStore(STGM_READ, &store);
         return Made(made, store);
       }},
      {"the device's effects-store interface and its store",
       [&] {
         IMMEndpointFxStore* fx = nullptr;
         HRESULT hr = headset->QueryInterface(IID_IMMEndpointFxStoreWin7, reinterpret_cast<void**>(&fx));
         IPropertyStore* store = nullptr;
         if (SUCCEEDED(hr)) {
           hr = fx->OpenFxPropertyStore(STGM_READ, &store);
           // The store's result passes through Made; a failed QueryInterface skips it and reports
           // its own failure.
           hr = Made(hr, store);
         }
         SafeRelease(&fx);
         return hr;
       }},
      {"the device's Activate of its volume",
       [&] {
         IAudioEndpointVolume* volume = nullptr;
         const HRESULT made = headset->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume));
         return Made(made, volume);
       }},
      {"the store's GetValue of a text",
       [&] {
         IPropertyStore* store = SimEndpointStore(kHeadset, true);
         PROPVARIANT v;
         HRESULT hr = store->GetValue(kTextKey, &v);
         if (SUCCEEDED(hr) && (v.vt != VT_LPWSTR || WideCompare(v.pwszVal, u"before") != 0)) hr = E_UNEXPECTED;
         // A failed GetValue must still leave the variant empty, so clearing it afterwards is
         // harmless.
         if (FAILED(hr) && v.vt != VT_EMPTY) hr = E_UNEXPECTED;
         PropVariantClear(&v);
         store->Release();
         return hr;
       }},
      {"the store's SetValue of a number", [&] { return SimSetEndpointDword(kHeadset, true, kKey, 2); }},
      {"the store's SetValue of a text", [&] { return SimSetEndpointString(kHeadset, true, kTextKey, u"after"); }},
      {"the policy configuration's creation and SetEndpointProperty",
       [&] {
         IAudioPolicyConfigWin7* config = nullptr;
         HRESULT hr = CoCreateInstance(CLSID_PolicyConfigWin7, nullptr, CLSCTX_ALL, IID_IAudioPolicyConfigWin7,
                                       reinterpret_cast<void**>(&config));
         PROPVARIANT v;
         PropVariantInit(&v);
         v.vt = VT_LPWSTR;
         // The variant points at a literal, so it is not cleared afterwards.
         v.pwszVal = const_cast<LPWSTR>(u"after");
         if (SUCCEEDED(hr)) hr = config->SetEndpointProperty(kHeadset, TRUE, &kTextKey, &v);
         SafeRelease(&config);
         return hr;
       }},
      {"SimAddEndpoint", [&] { return SimAddEndpoint(u"{0.0.0.00000000}.{speakers}", eRender, u"Speakers"); }},
      {"CreateAudioMediaType",
       [&] {
         const WAVEFORMATEXTENSIBLE f = CSimAudioEngine::FloatFormat(2, 48000);
         IAudioMediaType* type = nullptr;
         const HRESULT made = CreateAudioMediaType(&f.Format, sizeof f, &type);
         return Made(made, type);
       }},
      {"the base object's GetRegistrationProperties",
       [&] {
         CRecordOnlyApo apo;
         APO_REG_PROPERTIES* copy = nullptr;
         const HRESULT hr = apo.GetRegistrationProperties(&copy);
         if (FAILED(hr) && copy != nullptr) return E_UNEXPECTED;
         CoTaskMemFree(copy);
         return hr;
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Prepare();
    const std::string before = Snapshot();
    // One run with memory gives the state a successful call leaves, for comparison with runs that
    // reach no failure.
    ASSERT_EQ(call(), S_OK) << "with memory to spare";
    const std::string after = Snapshot();
    HRESULT hr = S_OK;
    // Prepare restores the starting state before each run, the call runs with one allocation
    // failed in turn, and the check compares its result and state; the return value is how many
    // allocations the call made.
    const uint64_t nAllocations = FailEachAllocation([&] { Prepare(); }, [&] { hr = call(); }, [&](bool bFailed) {
      EXPECT_EQ(hr, bFailed ? E_OUTOFMEMORY : S_OK);
      EXPECT_EQ(Snapshot(), bFailed ? before : after);
    });
    std::printf("%s: %llu allocations\n", name, static_cast<unsigned long long>(nAllocations));
  }
}

// A registration that needs memory (the list of clients grows) and cannot have it answers
// E_OUTOFMEMORY and leaves the client unregistered; with memory it registers.
TEST_F(DevicesOutOfMemory, NotificationRegistrationAnswersEOutOfMemory) {
  // Registrations allocate only when the list of clients grows, so with a thousand clients at
  // least one registration must need memory.
  std::vector<CCountingClient> clients(1000);  // more than the list has room for, whatever ran before
  size_t nFailed = 0;
  for (CCountingClient& client : clients) {
    const size_t nBefore = SimNotificationClientCount();
    // Fails only allocations made while it is armed; Disarm reports whether any were failed.
    CAllocationFailure failure(0);
    const HRESULT hr = enumerator->RegisterEndpointNotificationCallback(&client);
    const bool bFailed = failure.Disarm().bFailed;
    EXPECT_EQ(hr, bFailed ? E_OUTOFMEMORY : S_OK);
    EXPECT_EQ(SimNotificationClientCount(), nBefore + (bFailed ? 0 : 1));
    if (bFailed) {
      ++nFailed;
      // After a failure the client is not registered, so registering it again with memory must
      // succeed and grow the count.
      EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK) << "again with memory";
    }
  }
  EXPECT_GT(nFailed, 0u);
  // Every client ends up registered exactly once, so each unregistration must succeed.
  for (CCountingClient& client : clients) EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

// The processing-object registration: E_OUTOFMEMORY (what was written stays, as with any failure
// halfway), and a registration with memory works afterwards.
TEST_F(DevicesOutOfMemory, ObjectRegistrationAnswersEOutOfMemory) {
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"RegisterAPO", [] { return RegisterAPO(&kRecord); }},
      {"UnregisterAPO", [] { return UnregisterAPO(kRecord.clsid); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    HRESULT hr = S_OK;
    // Each run starts with the record registered, so unregistration always has something to
    // remove; after a failure, the same call must succeed with memory.
    FailEachAllocation([] { ASSERT_EQ(RegisterAPO(&kRecord), S_OK); }, [&] { hr = call(); }, [&](bool bFailed) {
      EXPECT_EQ(hr, bFailed ? E_OUTOFMEMORY : S_OK);
      EXPECT_EQ(call(), S_OK) << "again with memory";
    });
  }
}

}  // namespace
