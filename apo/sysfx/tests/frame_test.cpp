// The frame every Sorvik object shares: registration, Initialize, format answers, locking,
// buffer flags and the notification client, for all six classes.
#include <cstring>

#include "apo/sysfx/tests/sysfx_fixture.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/registry/registry.h"
#include "testing/realtime_boundary.h"

namespace {

// ReadString opens the key under HKEY_CLASSES_ROOT and returns its value as text, or a passed-null
// value name reads the key's default value; a key that will not open gives "<no key>", and a
// failed query or a non-REG_SZ type gives "<no value>", so the tests can tell a removed key from a
// missing value.
std::u16string ReadString(const std::u16string& path, const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  WCHAR text[512] = {};
  // The byte count stops one WCHAR short of the buffer, so the zero-filled array keeps a
  // terminator even when the stored string fills it: 512 WCHARs are 1024 bytes and at most 1022
  // are read.
  DWORD cb = sizeof text - sizeof(WCHAR), type = 0;
  LONG status = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : u"<no value>";
}

// ReadDword returns the sentinel 0xDEADBEEF when the key will not open; the query's status and
// type are not checked, so a missing value also leaves the sentinel in place.
DWORD ReadDword(const std::u16string& path, const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEADBEEF;
  DWORD v = 0xDEADBEEF, cb = sizeof v, type = 0;
  RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(key);
  return v;
}

std::u16string Guid(const GUID& g) { return WideFromUtf8(FormatGuid(g)); }

using SysFxFrame = SysFxTest;

TEST_F(SysFxFrame, RegistrationWritesEveryClassAndUnregistrationRemovesIt) {
  // The expected Flags of each class's processing-object record, in the order of kSysFxClasses.
  const DWORD flags[6] = {3, 13, 15, 1, 13, 15};
  for (int i = 0; i < 6; ++i) {
    const tSysFxClass& c = kSysFxClasses[i];
    // The CLSID key's default value must be the class name plus " Class", and its server key must
    // name the library and the Both threading model.
    std::u16string clsid = u"CLSID\\" + Guid(*c.pclsid);
    EXPECT_EQ(ReadString(clsid, nullptr), WideFromUtf8(c.pszName) + u" Class");
    EXPECT_NE(ReadString(clsid + u"\\InprocServer32", nullptr).find(u"libSorvik.so"), std::u16string::npos);
    EXPECT_EQ(ReadString(clsid + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    std::u16string record = u"AudioEngine\\AudioProcessingObjects\\" + Guid(*c.pclsid);
    EXPECT_EQ(ReadDword(record, u"Flags"), flags[i]) << c.pszName;
    // The record's FriendlyName is the class name with a leading "C", and MaxInstances is all
    // ones.
    EXPECT_EQ(ReadString(record, u"FriendlyName"), u"C" + WideFromUtf8(c.pszName));
    EXPECT_EQ(ReadDword(record, u"MaxInstances"), 0xFFFFFFFFu);
  }
  EXPECT_EQ(ReadString(u"AppID\\{8A6B0B44-030D-48B1-BCE2-FB76135776F3}", nullptr), u"Sorvik");
  EXPECT_EQ(ReadString(u"AppID\\Sorvik.DLL", u"AppID"), u"{8A6B0B44-030D-48B1-BCE2-FB76135776F3}");
  EXPECT_NE(ReadString(u"TypeLib\\{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}\\1.0\\0\\win64", nullptr).find(u"libSorvik.so"),
            std::u16string::npos);
  EXPECT_EQ(ReadString(u"Interface\\" + Guid(IID_IZarvoSysFxDMICLFX), nullptr), u"IZarvoSysFxDMICLFX");

  // DllUnregisterServer is called through the export, so the checks below see exactly what
  // unregistration removed.
  HMODULE module = LoadLibraryW(u"Sorvik.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"))(), S_OK);
  FreeLibrary(module);
  for (const tSysFxClass& c : kSysFxClasses) {
    // After unregistration the key itself is gone, so the marker is "<no key>", not "<no value>".
    EXPECT_EQ(ReadString(u"CLSID\\" + Guid(*c.pclsid), nullptr), u"<no key>");
    EXPECT_EQ(ReadString(u"AudioEngine\\AudioProcessingObjects\\" + Guid(*c.pclsid), u"FriendlyName"), u"<no key>");
  }
  EXPECT_EQ(ReadString(u"AppID\\Sorvik.DLL", u"AppID"), u"<no key>");
  EXPECT_EQ(ReadString(u"TypeLib\\{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}", nullptr), u"<no key>");
  EXPECT_EQ(ReadString(u"Interface\\" + Guid(IID_IZarvoSysFxGFX), nullptr), u"<no key>");
}

TEST_F(SysFxFrame, InitializeChecksTheRecordAndRegistersOneClient) {
  for (const tSysFxClass& c : kSysFxClasses) {
    SCOPED_TRACE(c.pszName);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
    IAudioProcessingObject* apo = engine.Object();
    APOInitSystemEffects init{};
    // cbSize holds the structure's size, and Initialize accepts a byte count of exactly 56. Zero
    // with data gives E_POINTER, null data with 56 gives E_INVALIDARG, and 55 or 57 gives
    // E_INVALIDARG.
    init.APOInit.cbSize = sizeof init;
    BYTE* data = reinterpret_cast<BYTE*>(&init);
    EXPECT_EQ(apo->Initialize(0, data), E_POINTER);
    EXPECT_EQ(apo->Initialize(56, nullptr), E_INVALIDARG);
    EXPECT_EQ(apo->Initialize(55, data), E_INVALIDARG);
    EXPECT_EQ(apo->Initialize(57, data), E_INVALIDARG);
    UINT32 count = 0;
    // The rejected Initialize calls leave the object uninitialised, so a channel-count question is
    // refused.
    EXPECT_EQ(apo->GetInputChannelCount(&count), APOERR_NOT_INITIALIZED);
    // This snapshot is taken after Create, so it already includes the one client registered by
    // that first initialisation. After the second Initialize the count is unchanged, and after
    // Release it is one lower.
    const size_t clients = SimNotificationClientCount();
    // A second Initialize reads the settings again but registers no second client.
    EXPECT_EQ(apo->Initialize(56, data), S_OK);
    EXPECT_EQ(SimNotificationClientCount(), clients);
    IUnknown* custom = nullptr;
    const IID iids[] = {IID_IZarvoSysFxGFX, IID_IZarvoSysFxLFX, IID_IZarvoSysFxRecLFX, IID_IZarvoSysFxDOutGFX,
                        IID_IZarvoSysFxDOutLFX, IID_IZarvoSysFxDMICLFX};
    // The pointer difference gives the class's index, and iids lists each class's own interface in
    // the same order as kSysFxClasses.
    EXPECT_EQ(apo->QueryInterface(iids[&c - kSysFxClasses], reinterpret_cast<void**>(&custom)), S_OK);
    SafeRelease(&custom);
    engine.Release();
    EXPECT_EQ(SimNotificationClientCount(), clients - 1);
  }
}

TEST_F(SysFxFrame, LockAndUnlockOnlyOnce) {
  for (const tSysFxClass& c : kSysFxClasses) {
    SCOPED_TRACE(c.pszName);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
    // A second Lock while locked returns APOERR_APO_LOCKED, and a second Unlock returns
    // APOERR_ALREADY_UNLOCKED.
    EXPECT_EQ(engine.Lock(2, c.nOutChannels, 48000), S_OK);
    EXPECT_EQ(engine.Lock(2, c.nOutChannels, 48000), APOERR_APO_LOCKED);
    EXPECT_EQ(engine.Unlock(), S_OK);
    EXPECT_EQ(engine.Unlock(), APOERR_ALREADY_UNLOCKED);
  }
}

TEST_F(SysFxFrame, CallsOnTheWrongSideOfTheRealTimeBoundaryStopTheProcess) {
  for (const tSysFxClass& c : kSysFxClasses) {
    SCOPED_TRACE(c.pszName);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
    ASSERT_EQ(engine.Lock(2, c.nOutChannels, 48000), S_OK);
    // The wrong-thread calls are made while the object is locked, which is when the real-time
    // rules apply.
    ExpectCallsOnTheWrongThreadToStop(engine);
    EXPECT_EQ(engine.Unlock(), S_OK);
  }
}

TEST_F(SysFxFrame, IntegerRequestsGetAFloatProposal) {
  // This is 16-bit stereo PCM at 48 kHz: each block is 2 channels × 2 bytes = 4, and 48000 × 4 =
  // 192000 bytes per second.
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 2;
  pcm.nSamplesPerSec = 48000;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = 4;
  pcm.nAvgBytesPerSec = 192000;
  for (const tSysFxClass& c : kSysFxClasses) {
    SCOPED_TRACE(c.pszName);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
    WAVEFORMATEXTENSIBLE answer;
    // With no output format given, an integer input is answered with S_FALSE and a proposal of
    // 32-bit IEEE float with the same channel count.
    EXPECT_EQ(engine.AskInputFormat(nullptr, &pcm, &answer), S_FALSE);
    EXPECT_EQ(answer.Format.wBitsPerSample, 32);
    EXPECT_EQ(answer.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(answer.Format.nChannels, 2);
  }
}

TEST_F(SysFxFrame, BuffersPassByTheirFlags) {
  for (const tSysFxClass& c : kSysFxClasses) {
    for (UINT32 rate : {44100u, 48000u}) {
      SCOPED_TRACE(std::string(c.pszName) + " at " + std::to_string(rate));
      CSimAudioEngine engine;
      ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
      ASSERT_EQ(engine.Lock(2, 2, rate), S_OK);
      const size_t n = engine.FramesPerBuffer();
      // Ramp(frames, channels) gives frames × channels floats, so in and out both hold 3 buffers
      // of stereo. The -7 fill would show any sample left unwritten.
      std::vector<float> in = Ramp(n * 3, 2), out(n * 2 * 3, -7.0f);
      engine.Process(in.data(), out.data(), 3);
      EXPECT_EQ(engine.LastOutputFlags(), BUFFER_VALID);
      // The valid flag is kept, and three valid buffers come out equal to the input.
      EXPECT_EQ(out, in);
      engine.Process(in.data(), out.data(), 1, BUFFER_SILENT);
      EXPECT_EQ(engine.LastOutputFlags(), BUFFER_SILENT);
      engine.Process(in.data(), out.data(), 1, BUFFER_INVALID);
      EXPECT_EQ(engine.LastOutputFlags(), BUFFER_INVALID);  // untouched
      // Across all three calls, the processing path made no allocation, lock or file operation.
      EXPECT_EQ(engine.RealTimeCounts().nAllocations + engine.RealTimeCounts().nLocks + engine.RealTimeCounts().nFileOperations, 0u);
      EXPECT_EQ(engine.Unlock(), S_OK);
    }
  }
}

// A buffer announcing more frames than the lock allowed: the object works on, and hands on, the
// locked maximum only.
TEST_F(SysFxFrame, ABufferOverTheLockedMaximumIsHeldToIt) {
  constexpr UINT32 kMax = 480;
  for (const tSysFxClass& c : kSysFxClasses) {
    for (APO_BUFFER_FLAGS flags : {BUFFER_VALID, BUFFER_SILENT}) {
      SCOPED_TRACE(std::string(c.pszName) + (flags == BUFFER_VALID ? " valid" : " silent"));
      CSimAudioEngine engine;
      ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
      ASSERT_EQ(engine.Lock(2, 2, 48000, kMax), S_OK);
      // The input holds twice kMax frames and is announced as such. Only the first kMax × 2 = 960
      // output floats may change.
      std::vector<float> in = Ramp(2 * kMax, 2), out(2 * kMax * 2, -7.0f);
      const APO_CONNECTION_PROPERTY o = ProcessOnce(engine.Object(), in.data(), 2 * kMax, flags, out.data());
      EXPECT_EQ(o.u32ValidFrameCount, kMax);
      EXPECT_EQ(o.u32BufferFlags, static_cast<UINT32>(flags));
      // Everything after the first 960 floats must still hold the -7 fill, for both the valid and
      // the silent flag.
      EXPECT_EQ(std::vector<float>(out.begin() + kMax * 2, out.end()), std::vector<float>(kMax * 2, -7.0f));
      EXPECT_EQ(engine.Unlock(), S_OK);
    }
  }
}

}  // namespace
