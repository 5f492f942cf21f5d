// Endpoints, their stores, change notifications, the policy-configuration object and RIFF reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/mmio.h"
#include "platform/audio/policy_config.h"
#include "platform/audio/sim.h"
#include "platform/audio/tests/test_notification_client.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"

namespace {

// The property key these tests write. A change to it is recorded with pid 1, and other keys here
// are built from its fmtid with other pids.
const PROPERTYKEY kKey = {{0x76C0ECFC, 0xAC25, 0x408C, {0x93, 0xE4, 0xD8, 0x42, 0x66, 0x9A, 0x7B, 0x1C}}, 1};

// Records each property change it is told of as the endpoint id and the key's pid. A mutex guards
// the record because the test reads it while deliveries may still arrive on another thread.
class CRecordingClient final : public CTestNotificationClient {
 public:
  HRESULT OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
    std::lock_guard<std::mutex> guard(lock);
    // The id is copied into a string of the client's own, and only the pid of the key is kept.
    changes.emplace_back(id, key.pid);
    return S_OK;
  }
  // Returns a copy taken under the lock, so the test can inspect it while later deliveries append.
  std::vector<std::pair<std::u16string, DWORD>> Changes() {
    std::lock_guard<std::mutex> guard(lock);
    return changes;
  }

 private:
  std::mutex lock;
  std::vector<std::pair<std::u16string, DWORD>> changes;
};

// Counts the changes it gets; on its first, registers and unregisters the clients its case names.
class CActingClient final : public CTestNotificationClient {
 public:
  HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    // fetch_add returns the count before the increment, so only the first change acts, and only on
    // the client given an enumerator. The HRESULTs are kept for the test to check after the
    // delivery.
    if (nCalls.fetch_add(1) == 0 && enumerator != nullptr) {
      if (pRegister != nullptr) hrRegister = enumerator->RegisterEndpointNotificationCallback(pRegister);
      if (pUnregister != nullptr) hrUnregister = enumerator->UnregisterEndpointNotificationCallback(pUnregister);
    }
    return S_OK;
  }
  std::atomic<int> nCalls{0};
  IMMDeviceEnumerator* enumerator = nullptr;  // set on the client that acts
  // Null means this client takes no action of that kind.
  IMMNotificationClient* pRegister = nullptr;
  IMMNotificationClient* pUnregister = nullptr;
  HRESULT hrRegister = S_OK;
  HRESULT hrUnregister = S_OK;
};

class DevicesTest : public testing::Test {
 protected:
  // Each test starts from exactly two active endpoints, one render and one capture, so counts and
  // defaults are known.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SimRemoveAllEndpoints();
    ASSERT_EQ(SimAddEndpoint(u"{0.0.0.00000000}.{headset}", eRender, u"Headset"), S_OK);
    ASSERT_EQ(SimAddEndpoint(u"{0.0.1.00000000}.{mic}", eCapture, u"Microphone"), S_OK);
    SimWaitForNotifications();  // the friendly names' changes are not this test's
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&enumerator)),
              S_OK);
  }
  void TearDown() override {
    // Undoes any delay a test set, so no held-back deliveries carry over into the next test.
    SimDelayNotifications(0);
    SafeRelease(&enumerator);
    SimRemoveAllEndpoints();
    CoUninitialize();
  }
  IMMDeviceEnumerator* enumerator = nullptr;
};

}  // namespace

TEST_F(DevicesTest, EnumeratesEndpointsByFlow) {
  IMMDeviceCollection* all = nullptr;
  // eAll with DEVICE_STATE_ACTIVE takes both flows, so both endpoints are counted.
  ASSERT_EQ(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &all), S_OK);
  UINT count = 0;
  all->GetCount(&count);
  EXPECT_EQ(count, 2u);
  all->Release();
  IMMDevice* device = nullptr;
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device), S_OK);
  LPWSTR id = nullptr;
  // The id string is allocated for the caller and freed with CoTaskMemFree below.
  device->GetId(&id);
  EXPECT_EQ(std::u16string(id), u"{0.0.1.00000000}.{mic}");
  CoTaskMemFree(id);
  IPropertyStore* store = nullptr;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
  PROPVARIANT name;
  store->GetValue(PKEY_Device_FriendlyName, &name);
  EXPECT_EQ(name.vt, VT_LPWSTR);
  EXPECT_EQ(std::u16string(name.pwszVal), u"Microphone");
  // Frees the friendly-name string held in the PROPVARIANT.
  PropVariantClear(&name);
  store->Release();
  device->Release();
  // An id no endpoint has fails with E_NOTFOUND rather than returning a device.
  EXPECT_EQ(enumerator->GetDevice(u"{missing}", &device), E_NOTFOUND);
}

TEST_F(DevicesTest, StoreWritesReachRegisteredClientsOnly) {
  CRecordingClient registered, gone;
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&registered), S_OK);
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&gone), S_OK);
  // gone is unregistered before any write, so it must record nothing; a second unregister of it is
  // refused with E_NOTFOUND.
  ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&gone), S_OK);
  EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&gone), E_NOTFOUND);

  IPropertyStore* fx = SimEndpointStore(u"{0.0.0.00000000}.{headset}", true);
  PROPVARIANT value;
  // A key never written still reads with S_OK and comes back VT_EMPTY.
  EXPECT_EQ(fx->GetValue(kKey, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);  // never written
  value.vt = VT_UI4;
  value.ulVal = 0x0401;
  // First of two writes: this direct one with 0x0401, then the policy-configuration write with
  // 0x0501, which makes the two changes checked below.
  ASSERT_EQ(fx->SetValue(kKey, value), S_OK);

  // The policy-configuration object writes the same store by endpoint id.
  IAudioPolicyConfig* config = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_PolicyConfigVista, nullptr, CLSCTX_ALL, IID_IAudioPolicyConfigVista,
                             reinterpret_cast<void**>(&config)),
            S_OK);
  value.ulVal = 0x0501;
  ASSERT_EQ(config->SetEndpointProperty(u"{0.0.0.00000000}.{headset}", TRUE, &kKey, &value), S_OK);
  // An id that names no endpoint is refused and writes nothing.
  EXPECT_EQ(config->SetEndpointProperty(u"{nowhere}", TRUE, &kKey, &value), E_NOTFOUND);
  config->Release();
  PROPVARIANT read;
  // Reading back 0x0501 shows the configuration object's write reached the same store, after the
  // direct one.
  ASSERT_EQ(fx->GetValue(kKey, &read), S_OK);
  EXPECT_EQ(read.vt, VT_UI4);
  EXPECT_EQ(read.ulVal, 0x0501u);
  fx->Release();

  // Waits until both deliveries are done before reading the record. Both are for the headset and
  // pid 1.
  SimWaitForNotifications();
  auto changes = registered.Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].first, u"{0.0.0.00000000}.{headset}");
  EXPECT_EQ(changes[1].second, 1u);
  EXPECT_TRUE(gone.Changes().empty());
  ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&registered), S_OK);
}

TEST_F(DevicesTest, WaitingCoversDeliveriesHeldBack) {
  CRecordingClient client;
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
  // Deliveries are held back; the wait below must still cover all three, and they must arrive in
  // the order written, pid 1, 2, 3.
  SimDelayNotifications(20);
  for (DWORD pid = 1; pid <= 3; ++pid) {
    // Each write uses its own pid with kKey's fmtid and stores the pid as its value, so the order
    // of the recorded pids shows the order of delivery.
    const PROPERTYKEY key = {kKey.fmtid, pid};
    ASSERT_EQ(SimSetEndpointDword(u"{0.0.0.00000000}.{headset}", true, key, pid), S_OK);
  }
  SimWaitForNotifications();
  const auto changes = client.Changes();
  ASSERT_EQ(changes.size(), 3u);
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(changes[i].second, i + 1);
  ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

// A, B and C are registered in that order; one of them, called for a change, unregisters one of
// them or registers D (or both). Every client still registered is called once for that change, one
// unregistered before its turn never, and D only from the next change on.
TEST_F(DevicesTest, ClientsChangedDuringADeliveryAreCalledOnceOrNotAtAll) {
  // kNone stands for "unregisters no one". D is index 3, and only an actor can register it.
  enum { A, B, C, D, kNone };
  struct tCase {
    const char* pszName;
    int actor;
    int unregisters;
    bool bRegistersD;
    std::array<int, 4> first;   // calls of A, B, C, D for the change under way
    std::array<int, 4> second;  // and after the next one
  };
  // Example: "A unregisters B, not yet called". On the first change A runs and removes B before
  // its turn, giving {1, 0, 1, 0}. On the second, A and C run again, giving {2, 0, 2, 0}. In the
  // last case D is registered and removed in the same call, so it is never called.
  const tCase cases[] = {
      {"A unregisters itself", A, A, false, {1, 1, 1, 0}, {1, 2, 2, 0}},
      {"A unregisters B, not yet called", A, B, false, {1, 0, 1, 0}, {2, 0, 2, 0}},
      {"A unregisters C, the last", A, C, false, {1, 1, 0, 0}, {2, 2, 0, 0}},
      {"B unregisters A, already called", B, A, false, {1, 1, 1, 0}, {1, 2, 2, 0}},
      {"C unregisters A, already called", C, A, false, {1, 1, 1, 0}, {1, 2, 2, 0}},
      {"C unregisters itself, the last", C, C, false, {1, 1, 1, 0}, {2, 2, 1, 0}},
      {"A registers D", A, kNone, true, {1, 1, 1, 0}, {2, 2, 2, 1}},
      {"A registers D and unregisters itself", A, A, true, {1, 1, 1, 0}, {1, 2, 2, 1}},
      {"A registers D and unregisters it", A, D, true, {1, 1, 1, 0}, {2, 2, 2, 0}},
  };
  for (const tCase& test : cases) {
    SCOPED_TRACE(test.pszName);
    // Fresh clients for each case, so counts and actions do not carry over.
    std::array<CActingClient, 4> clients;
    // Only the actor gets the enumerator, so it is the only client whose first call does anything.
    CActingClient& actor = clients[static_cast<size_t>(test.actor)];
    actor.enumerator = enumerator;
    if (test.unregisters != kNone) actor.pUnregister = &clients[static_cast<size_t>(test.unregisters)];
    if (test.bRegistersD) actor.pRegister = &clients[D];
    // Registered in the order A, B, C, which the expected counts depend on.
    for (size_t i = A; i <= C; ++i) EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&clients[i]), S_OK);

    // Two changes, pid 1 then pid 2. After each one the test waits for delivery, then compares
    // every count with the case's first or second array.
    for (DWORD pid = 1; pid <= 2; ++pid) {
      const std::array<int, 4>& expected = pid == 1 ? test.first : test.second;
      EXPECT_EQ(SimSetEndpointDword(u"{0.0.0.00000000}.{headset}", true, {kKey.fmtid, pid}, pid), S_OK);
      SimWaitForNotifications();
      for (size_t i = A; i <= D; ++i) EXPECT_EQ(clients[i].nCalls.load(), expected[i]) << "client " << i;
    }
    // These stay S_OK when the actor made no such call, so cases without a register or an
    // unregister also pass here.
    EXPECT_EQ(actor.hrRegister, S_OK);
    EXPECT_EQ(actor.hrUnregister, S_OK);
    // Each is unregistered once: those the delivery let go are no longer known.
    for (size_t i = A; i <= D; ++i) {
      // D is registered only if the case had it registered, and the client the actor removed is no
      // longer known. Example: in "A registers D and unregisters it", unregisters is D, so D
      // expects E_NOTFOUND. kNone (4) matches no index.
      const bool bRegistered = (i != D || test.bRegistersD) && static_cast<int>(i) != test.unregisters;
      EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&clients[i]), bRegistered ? S_OK : E_NOTFOUND)
          << "client " << i;
    }
  }
}

TEST_F(DevicesTest, UnavailablePolicyConfigurationIsNotRegistered) {
  // The class is marked unavailable for just this call. It is set back afterwards, since an EXPECT
  // failure does not return early, so later tests can still create it.
  SimSetSystemClassAvailable(CLSID_PolicyConfigVista, false);
  void* config = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_PolicyConfigVista, nullptr, CLSCTX_ALL, IID_IAudioPolicyConfigVista, &config),
            REGDB_E_CLASSNOTREG);
  SimSetSystemClassAvailable(CLSID_PolicyConfigVista, true);
}

TEST(Mmio, DescendsIntoRiffChunksAndSkipsOthers) {
  // A name of this process's own: the whole program and its single cases may run at once.
  std::string path = testing::TempDir() + "mmio_" + std::to_string(getpid()) + ".wav";
  {
    // The stream is closed at the end of this block, so the bytes are on disk before mmioOpenW
    // reads them.
    std::ofstream f(path, std::ios::binary);
    // The RIFF size 0x1A is 26: 4 for WAVE, 12 for JUNK (8-byte header, 3 bytes of data, 1 pad
    // byte), and 10 for fmt (8-byte header, 2 bytes of data).
    const char riff[] = "RIFF\x1a\0\0\0WAVEJUNK\x03\0\0\0abc\0fmt \x02\0\0\0xy";  // JUNK is padded to 4
    // Minus one drops the literal's terminating null. The embedded nulls are written, because
    // write takes a count.
    f.write(riff, sizeof riff - 1);
  }
  std::u16string wide = WideFromUtf8(path);
  HMMIO file = mmioOpenW(wide.data(), nullptr, MMIO_READ);
  ASSERT_NE(file, nullptr);
  MMCKINFO parent{}, chunk{};
  parent.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  // MMIO_FINDRIFF looks for a RIFF chunk whose form type matches fccType.
  ASSERT_EQ(mmioDescend(file, &parent, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  EXPECT_EQ(parent.cksize, 0x1Au);
  chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  // The search within parent must step over JUNK, pad byte included, to land on fmt.
  ASSERT_EQ(mmioDescend(file, &chunk, &parent, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(chunk.cksize, 2u);
  char data[2];
  EXPECT_EQ(mmioRead(file, data, 2), 2);
  EXPECT_EQ(std::string(data, 2), "xy");
  // Ascending leaves fmt. The parent then ends with no data chunk, so the next search fails with
  // MMIOERR_CHUNKNOTFOUND.
  mmioAscend(file, &chunk, 0);
  chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
  EXPECT_EQ(mmioDescend(file, &chunk, &parent, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  mmioClose(file, 0);
}
