// The control device: who may open it, and what each parameter request answers.
#include "driver/parameter_store.h"
#include "platform/registry/sim.h"
#include "testing/headset_fixture.h"

namespace {

class ControlTest : public HeadsetTest {
 protected:
  void SetUp() override {
    HeadsetTest::SetUp();
    headset = AddStartedHeadset();
  }
  // Opens a 6-channel pin, optionally sets the surround switch after the creation, streams a few
  // requests and closes; what the device below received.
  std::vector<uint8_t> Render(bool bSetAfterCreation, DWORD surround) {
    HANDLE pin;
    EXPECT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
    if (bSetAfterCreation) {
      EXPECT_EQ(SetParam(PKEY_Headphone_Surround, surround), STATUS_SUCCESS);
    }
    SimLowerClearWritten(headset);
    for (int request = 0; request < 4; ++request) {
      std::vector<int16_t> samples(6 * 480);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
      EXPECT_EQ(Write(pin, samples), STATUS_SUCCESS);
    }
    Close(pin);
    return SimLowerRecord(headset).written;
  }
  tSimDevice* headset = nullptr;
};

// Everyone reads and writes settings; changing the device's security is the system's alone.
TEST_F(ControlTest, SecurityOfTheDevice) {
  struct {
    const char* token;
    DWORD access;
    bool granted;
  } cases[] = {
      {"WD", GENERIC_READ | GENERIC_WRITE, true},
      {"WD", WRITE_DAC, false},
      {"WD", GENERIC_ALL, false},
      {"WD", GENERIC_EXECUTE, false},
      {"WD,BA", GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, true},
      {"WD,BA", WRITE_DAC, false},
      {"WD,BA,SY", GENERIC_ALL, true},
      {"RC", GENERIC_READ, true},
      {"RC", GENERIC_WRITE, false},
  };
  for (const auto& c : cases) {
    SimSetCallerToken(c.token);
    HANDLE h = OpenControlDevice(c.access);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.granted) << c.token << " " << std::hex << c.access;
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
  }
  SimSetCallerToken("WD");
}

// Short, long and odd requests each get a clear status and nothing else.
TEST_F(ControlTest, RequestValidation) {
  HANDLE h = OpenControlDevice();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct {
    const char* what;
    DWORD code;
    DWORD cbIn;
    DWORD cbOut;
    NTSTATUS expected;
    DWORD returned;
  } cases[] = {
      {"GET, 20-byte input", IOCTL_PARAM_GET, 20, 4, STATUS_INVALID_PARAMETER, 0},
      {"SET, 20-byte input", IOCTL_PARAM_SET, 20, 0, STATUS_INVALID_PARAMETER, 0},
      {"GET, 2-byte output", IOCTL_PARAM_GET, 24, 2, STATUS_BUFFER_TOO_SMALL, 0},
      {"GET, no output", IOCTL_PARAM_GET, 24, 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"GET, large buffers", IOCTL_PARAM_GET, 4096, 4096, STATUS_SUCCESS, 4},
      {"SET, 2-byte output", IOCTL_PARAM_SET, 24, 2, STATUS_SUCCESS, 0},
      {"SET, large buffers", IOCTL_PARAM_SET, 65536, 65536, STATUS_SUCCESS, 4},
      {"unknown code", CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_BUFFERED, FILE_ANY_ACCESS), 24, 4,
       STATUS_INVALID_DEVICE_REQUEST, 0},
      {"kernel-streaming code", IOCTL_KS_PROPERTY, 24, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> in(c.cbIn), out(c.cbOut + 16, 0xEE);
    tEffectParam param{PKEY_Headphone_BassEnhance.fmtid, PKEY_Headphone_BassEnhance.pid, 0x0201};
    std::memcpy(in.data(), &param, std::min<size_t>(sizeof param, in.size()));
    DWORD returned = 99;
    EXPECT_EQ(Control(h, c.code, in.data(), c.cbIn, c.cbOut ? out.data() : nullptr, c.cbOut, &returned), c.expected)
        << c.what;
    EXPECT_EQ(returned, c.returned) << c.what;
    EXPECT_EQ(out[c.cbOut], 0xEE) << c.what;  // nothing written past the caller's buffer
  }
}

TEST_F(ControlTest, MultichannelInputIsAnsweredLive) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  DWORD value = 7;
  EXPECT_EQ(GetParam(PKEY_Headphone_MultichannelInput, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Loud surround channels for a second: the engine finds multichannel content.
  for (int request = 0; request < 100; ++request) {
    std::vector<int16_t> samples(6 * 480);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 6 >= 2 ? 20000 : 0) * ((i / 6) % 2 ? 1 : -1));
    ASSERT_EQ(Write(pin, samples), STATUS_SUCCESS);
  }
  EXPECT_EQ(GetParam(PKEY_Headphone_MultichannelInput, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
}

// A setting written through the control device changes the very next output.
TEST_F(ControlTest, SettingsTakeEffectAtOnce) { EXPECT_NE(Render(true, 0), Render(true, 1)); }

}  // namespace

namespace {

class StoreTest : public ControlTest {};

// A setting persists under the service key and is applied again at the next pin creation.
TEST_F(StoreTest, SettingsPersistAndReturnAtPinCreation) {
  EXPECT_EQ(SetParam(PKEY_Headphone_Surround, 1), STATUS_SUCCESS);
  DWORD stored = 0;
  ASSERT_TRUE(StoredParam(PKEY_Headphone_Surround, &stored));
  EXPECT_EQ(stored, 1u);
  std::vector<uint8_t> fromStore = Render(false, 0);
  EXPECT_EQ(fromStore, Render(true, 1));
  EXPECT_NE(fromStore, Render(true, 0));
  // Pin creation wrote every effect key back, defaults included, and marks the stream.
  ASSERT_TRUE(StoredParam(PKEY_Eq_Bands3to6, &stored));
  EXPECT_EQ(stored, 0x14141414u);
  ASSERT_TRUE(StoredParam(PKEY_Headphone_ActiveStreams, &stored));
  EXPECT_EQ(stored, 0u);  // closed
}

TEST_F(StoreTest, ActiveStreamsFollowsThePin) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), KernelMode, &pin), STATUS_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(GetParam(PKEY_Headphone_ActiveStreams, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  Close(pin);
  EXPECT_EQ(GetParam(PKEY_Headphone_ActiveStreams, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
}

TEST_F(StoreTest, AnyKeyIsStoredAndReadBack) {
  const PROPERTYKEY unknown = {{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, 100};
  DWORD value = 99;
  EXPECT_EQ(GetParam(unknown, &value), STATUS_SUCCESS);  // never written: the default
  EXPECT_EQ(value, 0u);
  // A key of the table never written answers the default the processing starts from.
  struct tDefault {
    const PROPERTYKEY* key;
    DWORD expected;
  } defaults[] = {{&PKEY_Eq_Bands0to2, 0x00141414}, {&PKEY_Eq_Bands3to6, 0x14141414},
                  {&PKEY_Eq_Bands7to9, 0x00141414}, {&PKEY_Headphone_Surround, 0}};
  for (const tDefault& d : defaults) {
    value = 99;
    EXPECT_EQ(GetParam(*d.key, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, d.expected) << FindEffectKey(*d.key)->pszName;
  }
  EXPECT_EQ(SetParam(unknown, 0xCAFE0001), STATUS_SUCCESS);
  EXPECT_EQ(GetParam(unknown, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0xCAFE0001u);
  ASSERT_TRUE(StoredParam(unknown, &value));
  EXPECT_EQ(value, 0xCAFE0001u);
}

// A registry that fails a read: the answer is 0 with STATUS_UNSUCCESSFUL, and pin creation does not
// write the default over the stored value.
TEST_F(StoreTest, FailedReadsKeepTheStoredValue) {
  EXPECT_EQ(SetParam(PKEY_Headphone_Surround, 1), STATUS_SUCCESS);
  SimRegistryFailNext(kSimRegistryRead, 1);
  DWORD value = 7;
  EXPECT_EQ(GetParam(PKEY_Headphone_Surround, &value), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(value, 0u);
  SimRegistryFailNext(kSimRegistryRead, 100);
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), KernelMode, &pin), STATUS_SUCCESS);
  SimRegistryFailNext(kSimRegistryRead, 0);
  ASSERT_TRUE(StoredParam(PKEY_Headphone_Surround, &value));
  EXPECT_EQ(value, 1u);
}

// Keys the driver does not know are stored, but only so many: the bound counts the service key's
// values (so it holds across a reload of the driver), a value that exists may always be rewritten,
// and the keys of the effect key table (those the control library keeps there too) are never held
// back.
TEST_F(StoreTest, KeysOutsideTheTableAreBounded) {
  auto unknown = [](DWORD i) { return PROPERTYKEY{{0x5EED0000 + i, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}}, i}; };
  HANDLE control = OpenControlDevice();
  auto set = [&](const PROPERTYKEY& key, DWORD value) {
    tEffectParam param{key.fmtid, key.pid, value};
    return Control(control, IOCTL_PARAM_SET, &param, sizeof param, nullptr, 0);
  };
  for (DWORD i = 0; i < kMaxForeignParameterValues; ++i) ASSERT_EQ(set(unknown(i), i), STATUS_SUCCESS) << i;
  DWORD value = 0;
  for (DWORD i = kMaxForeignParameterValues; i < kMaxForeignParameterValues + 100; ++i) {
    ASSERT_EQ(set(unknown(i), i), STATUS_INSUFFICIENT_RESOURCES);
  }
  EXPECT_FALSE(StoredParam(unknown(kMaxForeignParameterValues), &value));
  EXPECT_EQ(set(unknown(3), 0xCAFE), STATUS_SUCCESS);
  ASSERT_TRUE(StoredParam(unknown(3), &value));
  EXPECT_EQ(value, 0xCAFEu);
  for (size_t i = 0; i < EFFECT_KEY_COUNT; ++i) {
    EXPECT_EQ(set(*EFFECT_KEY_TABLE[i].pKey, EFFECT_KEY_TABLE[i].dwDriverDefault), STATUS_SUCCESS)
        << EFFECT_KEY_TABLE[i].pszName;
  }
  // Reloaded, the driver counts what the service key holds.
  Close(control);
  Remove(headset);
  headset = AddStartedHeadset();
  control = OpenControlDevice();
  EXPECT_EQ(set(unknown(kMaxForeignParameterValues + 1), 1), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(set(unknown(0), 1), STATUS_SUCCESS);
}

// A failed write still changed the processing; its status reaches the client.
TEST_F(StoreTest, FailedWriteIsReported) {
  SimRegistryFailNext(kSimRegistryWrite, 1);
  EXPECT_EQ(SetParam(PKEY_Headphone_Surround, 1), STATUS_INSUFFICIENT_RESOURCES);
  DWORD value = 0;
  EXPECT_FALSE(StoredParam(PKEY_Headphone_Surround, &value) && value == 1);
}

}  // namespace
