/*
 * Gives every test a simulated process built afresh. SetUp scopes the shared section to this
 * process, starts COM, clears the registry and endpoints, adds the headset's two endpoints,
 * registers the servers, and loads the test processing-object module, whose state it resets and
 * whose outside class ids it names. The helpers reach that module only through its exports, so
 * they need SetUp to have loaded apoModule first. They also write class registrations into the
 * simulated registry, swap the library doubles in, and build Initialize and APOProcess calls by
 * hand. TearDown undoes the per-test parts and fails the test on any lock violation left untaken.
 */
#include "apo/sysfx/tests/sysfx_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "apo/sysfx/capability.h"
#include "effect_keys/effect_keys.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/com/sim.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

// Each processing-object class with its endpoint and the output channels it gives on a two-channel
// input; all six give 2.
const tSysFxClass kSysFxClasses[6] = {
    {&CLSID_ZarvoSysFxGFX, "ZarvoSysFxGFX", kRender, 2},        {&CLSID_ZarvoSysFxLFX, "ZarvoSysFxLFX", kRender, 2},
    {&CLSID_ZarvoSysFxRecLFX, "ZarvoSysFxRecLFX", kCapture, 2}, {&CLSID_ZarvoSysFxDOutGFX, "ZarvoSysFxDOutGFX", kRender, 2},
    {&CLSID_ZarvoSysFxDOutLFX, "ZarvoSysFxDOutLFX", kRender, 2}, {&CLSID_ZarvoSysFxDMICLFX, "ZarvoSysFxDMICLFX", kCapture, 2},
};

const tKeyValues& EveryRenderLocalStage() {
  // A function-local static is built on first call, so tables in other files can use it during
  // static initialisation without depending on the order files are initialised in.
  static const tKeyValues keys = {
      {&PKEY_SysFx_LfxValueA, 1},            {&PKEY_SysFx_LfxValueB, 1},            {&PKEY_SysFx_LfxValueC, 1},
      {&PKEY_SysFx_LfxValueD, 1},            {&PKEY_SysFx_Filter, 0xC0030064u},     {&PKEY_Eq_Bands0to2, 0x80141414u},
      {&PKEY_Eq_Bands7to9, 0x001A1A1Au},     {&PKEY_Env_EnableVolume, 0x80000000u}, {&PKEY_SysFx_BandSetEnable, 1},
      {&PKEY_SysFx_BandSetA, 0x00000102u},   {&PKEY_SysFx_BandSetC, 0x00203040u},   {&PKEY_Tyvorn_Config, 0x80000000u},
      {&PKEY_SysFx_PitchShift, 0x88000009u}, {&PKEY_SysFx_LfxOption, 1},            {&PKEY_SysFx_LfxModeBits, 0x80000000u},
      {&PKEY_SysFx_VirtualSpeaker, 0x80000000u}};
  return keys;
}

void SetKeys(const char16_t* pszEndpoint, const tKeyValues& keys) {
  // ASSERT_EQ inside a void function returns from SetKeys on the first failed write, so any keys
  // after it stay unset while the calling test carries on.
  for (const auto& [key, value] : keys) ASSERT_EQ(SimSetEndpointDword(pszEndpoint, true, *key, value), S_OK);
}

void SetDriverCapsDword(const char16_t* pszName, DWORD value) {
  HKEY key = nullptr;
  // Creates the DriverCaps key if it is not there yet and opens it if it is.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverCaps, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(key);
}

CAtlDllModule* HereModule() {
  // One module for the whole test program, built on the first call and shared by every later call
  // and test.
  static CAtlDllModule module(nullptr, 0, nullptr, 0, GUID_NULL, 0, reinterpret_cast<const void*>(&HereModule));
  return &module;
}

namespace {

template <class F>
F Export(HMODULE module, const char* name) {
  // The address is cast to F with no check, so callers may name only exports the loaded module
  // provides.
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

// The outside class ids, each paired with the name SetUp passes to TestApoName.
const struct {
  const CLSID* pclsid;
  const char* pszName;
} kOutside[] = {
    {&CLSID_HOSTED_GFX_APO_1, "gfx1"},       {&CLSID_HOSTED_GFX_APO_2, "gfx2"},         {&CLSID_HOSTED_LFX_APO_1, "lfx1"},
    {&CLSID_HOSTED_LFX_APO_2, "lfx2"},       {&CLSID_HOSTED_DOUT_APO, "dout"},          {&CLSID_HOSTED_LFX_APO_3, "lfx3"},
    {&CLSID_HOSTED_LFX_APO_4, "lfx4"},       {&CLSID_HOSTED_CAPTURE_APO_1, "capture1"}, {&CLSID_HOSTED_CAPTURE_APO_2, "capture2"},
    {&CLSID_HOSTED_DMIC_APO, "dmic"},
};

}  // namespace

void SysFxTest::SetUp() {
  // The scope is set once per process, and only when the environment does not choose one. Putting
  // the pid in the name keeps concurrent test processes apart, and the section is removed both now
  // and at exit so no earlier run's contents remain.
  if (std::getenv("SIM_SHARED_SECTION_SCOPE") == nullptr) {
    static bool scoped = false;
    if (!scoped) {
      scoped = true;
      SimSetSharedSectionScope(("sysfx-test-" + std::to_string(getpid())).c_str());
      SimRemoveSharedSection("Fyndel", "sharedOb");
      std::atexit([] { SimRemoveSharedSection("Fyndel", "sharedOb"); });
    }
  }
  // Each test gets a multithreaded apartment; TearDown's CoUninitialize balances this call.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The registry and endpoints are wiped before the endpoints and servers are added again, so each
  // test starts from the same state.
  SimRegistryReset();
  SimRemoveAllEndpoints();
  ASSERT_EQ(SimAddEndpoint(kRender, eRender, u"Headset"), S_OK);
  ASSERT_EQ(SimAddEndpoint(kCapture, eCapture, u"Headset Microphone"), S_OK);
  ASSERT_EQ(SimRegisterServer(u"Sorvik.dll"), S_OK);
  ASSERT_EQ(SimRegisterServer(u"Fyndel.dll"), S_OK);
  SimSetLibraryPath(u"Brantel.dll", "");  // not installed
  apoModule = LoadLibraryW(WideFromUtf8(TEST_APO_MODULE).c_str());
  ASSERT_NE(apoModule, nullptr);
  // The module keeps its state across tests, so it is reset before the names are set again.
  Export<void (*)()>(apoModule, "TestApoReset")();
  for (const auto& outside : kOutside) Export<PFN_TEST_APO_NAME>(apoModule, "TestApoName")(outside.pclsid, outside.pszName);
}

void SysFxTest::TearDown() {
  // Pending notifications are drained first, so none is still being delivered when the endpoints
  // and doubles are removed.
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  SimSetLibraryPath(u"Halvex.dll", nullptr);
  SimSetLibraryPath(u"Brantel.dll", nullptr);
  if (halvexDouble != nullptr) FreeLibrary(halvexDouble);
  if (brantelDouble != nullptr) FreeLibrary(brantelDouble);
  CoUninitialize();
  // When SetUp failed before the module loaded, there is no export to ask, so the violation check
  // is skipped.
  if (apoModule != nullptr) {
    EXPECT_EQ(TakeViolations(), "") << "the host broke the lock protocol of an outside processing object";
  }
}

void SysFxTest::DescribeEndpoint(const char16_t* pszEndpoint, const char16_t* pszInstancePath, DWORD dwFormFactor,
                                 UINT32 nDeviceRate, UINT32 nDeviceChannels) {
  // A float device format, 48000 Hz and 2 channels unless the caller says otherwise.
  WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(nDeviceChannels, nDeviceRate);
  ASSERT_EQ(SimSetEndpointBlob(pszEndpoint, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device), S_OK);
  ASSERT_EQ(SimSetEndpointDword(pszEndpoint, false, PKEY_AudioEndpoint_FormFactor, dwFormFactor), S_OK);
  if (pszInstancePath != nullptr) {
    ASSERT_EQ(SimSetEndpointString(pszEndpoint, false, PKEY_Endpoint_DeviceInstancePath, pszInstancePath), S_OK);
  }
}

tTestApoScript SysFxTest::DefaultScript(float fMark) {
  tTestApoScript script{};
  // Every other script field stays value-initialised to zero.
  script.output = tTestApoScript::kAddMark;
  script.fMark = fMark;
  return script;
}

void SysFxTest::RegisterOutside(const CLSID& clsid, const tTestApoScript& script) {
  Export<PFN_TEST_APO_SCRIPT>(apoModule, "TestApoScript")(&clsid, &script);
  // The simulated COM lookup resolves the class id through CLSID\{guid}\InprocServer32, whose
  // default value is set to the test module.
  std::u16string path = u"CLSID\\" + WideFromUtf8(FormatGuid(clsid)) + u"\\InprocServer32";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  std::u16string module = WideFromUtf8(TEST_APO_MODULE);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                 static_cast<DWORD>((module.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

void SysFxTest::UnregisterOutside(const CLSID& clsid) {
  std::u16string path = u"CLSID\\" + WideFromUtf8(FormatGuid(clsid));
  // The subkey goes first, because RegDeleteKeyW does not delete a key that still has subkeys.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (path + u"\\InprocServer32").c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
  // This resets the scripts and counts of every double, not only those of this class id.
  Export<void (*)()>(apoModule, "TestApoReset")();
}

tTestApoCounts SysFxTest::Counts(const CLSID& clsid) {
  tTestApoCounts counts{};
  Export<PFN_TEST_APO_COUNTS>(apoModule, "TestApoCounts")(&clsid, &counts);
  return counts;
}

std::string SysFxTest::TakeLog() {
  std::string text(8192, '\0');
  // The export returns how many bytes it wrote, and resize trims the 8192-byte buffer to that
  // count.
  text.resize(Export<PFN_TEST_APO_LOG>(apoModule, "TestApoLog")(text.data(), text.size()));
  return text;
}

std::string SysFxTest::TakeViolations() {
  std::string text(8192, '\0');
  text.resize(Export<PFN_TEST_APO_VIOLATIONS>(apoModule, "TestApoTakeViolations")(text.data(), text.size()));
  return text;
}

tTestLibraryState* SysFxTest::UseHalvexDouble() {
  SimSetLibraryPath(u"Halvex.dll", TEST_HALVEX_MODULE);
  if (halvexDouble == nullptr) halvexDouble = LoadLibraryW(u"Halvex.dll");
  // Each call brings the double's state back to its defaults, so a test sets its fields only after
  // calling this.
  tTestLibraryState* state = Export<PFN_TEST_LIBRARY_STATE>(halvexDouble, "TestLibraryState")();
  *state = tTestLibraryState{0, 1, 0, 0, 0, 0, 0, 0, {16, 16, 0}, {}, nullptr, nullptr};
  return state;
}

tTestLibraryState* SysFxTest::UseBrantelDouble() {
  SimSetLibraryPath(u"Brantel.dll", TEST_BRANTEL_MODULE);
  if (brantelDouble == nullptr) brantelDouble = LoadLibraryW(u"Brantel.dll");
  tTestLibraryState* state = Export<PFN_TEST_LIBRARY_STATE>(brantelDouble, "TestLibraryState")();
  // Unity microphone gains until a test says otherwise.
  *state = tTestLibraryState{0, 1, 0, 0, 0, 0, 0, 0, {16, 16, 0}, {}, nullptr, nullptr};
  return state;
}

std::vector<float> Ramp(size_t nFrames, UINT32 nChannels) {
  std::vector<float> v(nFrames * nChannels);
  // Each value is (i % 97 + 1) / 128: i = 0 gives 1/128, i = 96 gives 97/128 and i = 97 starts
  // over, so no sample is zero.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i % 97) + 1) / 128.0f;
  return v;
}

HRESULT InitializeAgain(IAudioProcessingObject* pApo, const char16_t* pszEndpoint) {
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof init;
  init.pAPOEndpointProperties = SimEndpointStore(pszEndpoint, false);
  // The false store holds the endpoint's properties and the true store its effects keys, the same
  // split the tests write through.
  init.pAPOSystemEffectsProperties = SimEndpointStore(pszEndpoint, true);
  init.pDeviceCollection = SimEndpointCollection(&pszEndpoint, 1);
  const HRESULT hr = pApo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
  SafeRelease(&init.pAPOEndpointProperties);
  SafeRelease(&init.pAPOSystemEffectsProperties);
  SafeRelease(&init.pDeviceCollection);
  return hr;
}

APO_CONNECTION_PROPERTY ProcessOnce(IAudioProcessingObject* pApo, const void* pIn, UINT32 nFrames, APO_BUFFER_FLAGS flags,
                                    void* pOut) {
  // The output starts with zero frames and BUFFER_INVALID, so the returned values show only what
  // APOProcess wrote.
  APO_CONNECTION_PROPERTY i = {reinterpret_cast<UINT_PTR>(pIn), nFrames, flags, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY o = {reinterpret_cast<UINT_PTR>(pOut), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  IAudioProcessingObjectRT* rt = nullptr;
  EXPECT_EQ(pApo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
  // When the query fails, the EXPECT has already recorded the failure, and the untouched output is
  // returned.
  if (rt == nullptr) return o;
  APO_CONNECTION_PROPERTY* ins[1] = {&i};
  APO_CONNECTION_PROPERTY* outs[1] = {&o};
  {
    // The real-time role lasts only for APOProcess, so the Release that follows is not counted as
    // real-time work.
    CSimThreadRole realTime(kThreadRealTime);
    rt->APOProcess(1, ins, 1, outs);
  }
  rt->Release();
  EXPECT_EQ(i.u32ValidFrameCount, nFrames);  // the caller's input stays as it came
  EXPECT_EQ(i.u32BufferFlags, flags);
  return o;
}
