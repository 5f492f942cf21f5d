// Memory that runs out inside a processing object: for each setup and each entry point the audio
// engine calls (creation, Initialize, the registration properties, the format questions, the lock,
// the buffers, a setting change, the unlock, a second lock and its buffers, the release), every
// heap allocation the call makes is failed in turn, the object's and the stand-in's alike
// (testing/allocation_failure.h). Each call goes through the frame that lets no exception pass
// (testing/escape_frame.h), as the audio engine's own boundary does: an exception that left the
// object would end the engine's process. Every call must answer with a code it may give, a lock
// after a failed one must work, and the object must leave nothing registered or allocated behind.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apo/headphone/kexa_ht_apo_ids.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include <setupapi.h>
#include "platform/hid/sim.h"
#include "platform/registry/registry.h"
#include "testing/escape_frame.h"

namespace {

constexpr const char16_t* kOtherDevice = u"USB\\VID_1234&PID_0001\\1";
constexpr const char16_t* kHeadset = u"USB\\VID_1B7E&PID_2707\\1";
// kHeadphones and kSpeakersFormFactor are the form-factor values Prepare hands to
// DescribeEndpoint; the capture setups pass 4 directly instead.
constexpr DWORD kHeadphones = 3;
constexpr DWORD kSpeakersFormFactor = 1;

// Run takes the steps in this order. The values also index tRun's arrays and kStepNames, so a step
// added here needs a name at the same place in kStepNames.
enum eStep {
  kCreate,
  kInitialize,
  kRegistration,
  kInputFormat,
  kOutputFormat,
  kLock,
  kProcess,
  kChange,
  kUnlock,
  kLockAgain,
  kProcessAgain,
  kUnlockAgain,
  kRelease,
  kStepCount
};
// The names are listed in eStep order and label the armed call, the scoped traces, the failure
// messages and the summary.
const char* const kStepNames[kStepCount] = {"creation",     "Initialize",    "GetRegistrationProperties",
                                            "IsInputFormatSupported", "IsOutputFormatSupported", "LockForProcess",
                                            "APOProcess",   "OnPropertyValueChanged", "UnlockForProcess",
                                            "a second LockForProcess", "APOProcess after it", "its UnlockForProcess",
                                            "Release"};
// Each processing step makes this many APOProcess calls, 12 buffers in a row.
constexpr size_t kBuffers = 12;

// Each value is the test parameter and an index into kSetups, so kSetups must list its rows in
// this order.
enum eSetup {
  kHeadphoneObject,
  kLocalHostingHeadphone,
  kLocalVirtualSpeaker,
  kLocalUpmixer,
  kGlobalMatrixDecoder,
  kGlobalModuleChain,
  kCaptureObject,
  kMicrophoneObject,
  kDigitalLocal,
  kDigitalGlobalAc3,
  kDigitalGlobalCore,
  kSetupCount
};

// One object under test: its class, the endpoint it sits on, its lock formats, its buffer length
// and the keys written to that endpoint's system-effects store.
struct tSetup {
  const char* pszName;
  const CLSID* pclsid;
  const char16_t* pszEndpoint;
  UINT32 nIn, nOut;  // channels of the lock's float connections
  const GUID* pCarrier;  // the output is this IEC 61937 carrier instead of float
  UINT32 nFrames;        // per buffer, at 48000 Hz
  tKeyValues keys;
};

// The global setups use 441 frames per buffer and the others use 480. Prepare writes each row's
// keys before the runs, and the change step announces every one of them again.
const tSetup kSetups[kSetupCount] = {
    {"the headphone object", &CLSID_KexaHTAPOLFX, kRender, 2, 2, nullptr, 480,
     {{&PKEY_Headphone_Surround, 1}, {&PKEY_Headphone_Upmix, 1}, {&PKEY_Headphone_BassEnhance, 0x0401}}},
    {"render local hosting the headphone object", &CLSID_ZarvoSysFxLFX, kRender, 2, 2, nullptr, 480, EveryRenderLocalStage()},
    {"render local, virtual speaker 6 to 2", &CLSID_ZarvoSysFxLFX, kRender, 6, 2, nullptr, 480, EveryRenderLocalStage()},
    // The up-mixer runs on every buffer of 480 frames here; its planes are made at the lock, so its
    // buffers allocate nothing.
    {"render local, up-mixer 6 to 6", &CLSID_ZarvoSysFxLFX, kRender, 6, 6, nullptr, 480, EveryRenderLocalStage()},
    {"render global, matrix decoder", &CLSID_ZarvoSysFxGFX, kSpeakers, 6, 6, nullptr, 441,
     {{&PKEY_MatrixDecoder_Config, 0x80600730u}, {&PKEY_SysFx_GfxValue0, 1}, {&PKEY_SysFx_GfxOption, 1}}},
    {"render global, module chain", &CLSID_ZarvoSysFxGFX, kSpeakers, 2, 2, nullptr, 441,
     {{&PKEY_PostChain_Stage6, 0x8000040Au}, {&PKEY_PostChain_Stage2, 0x80000001u}}},
    {"capture", &CLSID_ZarvoSysFxRecLFX, kCapture, 2, 2, nullptr, 480,
     {{&PKEY_SysFx_RecValue, 1}, {&PKEY_SysFx_RecFrameScale, 0x80000001u}, {&PKEY_Eq_Bands0to2, 0x80141A14u}}},
    {"microphone", &CLSID_ZarvoSysFxDMICLFX, kCapture, 2, 2, nullptr, 480, {{&PKEY_SysFx_MicValue, 1}}},
    {"digital-output local", &CLSID_ZarvoSysFxDOutLFX, kRender, 2, 8, nullptr, 480,
     {{&PKEY_MatrixDecoder_Config, 0x80600730u}}},
    {"digital-output global, AC-3 carrier", &CLSID_ZarvoSysFxDOutGFX, kRender, 8, 2,
     &KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, 480, {{&PKEY_PostChain_Stage6, 0x8000040Au}}},
    {"digital-output global, coherent-acoustics carrier", &CLSID_ZarvoSysFxDOutGFX, kRender, 8, 2,
     &KSDATAFORMAT_SUBTYPE_IEC61937_DTS, 480, {{&PKEY_PostChain_Stage6, 0x8000040Au}}},
};

// Starts from the 2-channel float format and rewrites the sample fields: 2 channels of 2 bytes
// give a block of 4, and 48000 × 4 = 192000 bytes a second. The subformat then becomes the
// carrier's subtype.
WAVEFORMATEXTENSIBLE Carrier(const GUID& subtype) {
  WAVEFORMATEXTENSIBLE f = CSimAudioEngine::FloatFormat(2, 48000);
  f.Format.wBitsPerSample = f.Samples.wValidBitsPerSample = 16;
  f.Format.nBlockAlign = 4;
  f.Format.nAvgBytesPerSec = 48000 * 4;
  f.SubFormat = subtype;
  return f;
}

// What one run saw.
struct tRun {
  // Run sets every code to S_OK before the first step, so a step that was never reached reads
  // S_OK.
  HRESULT hr[kStepCount];
  bool bReached[kStepCount] = {};
  // Copied only from the armed step's call. nCounted is that step's allocation count, and bFailed
  // tells whether the numbered allocation really failed.
  tAllocationCount armed;  // at the armed step
  bool bEscaped = false;
  // Only nAllocations is filled, as the real-time allocator's growth across the first processing
  // step.
  tSimRtAllocatorCounts rtProcess;  // real-time allocations while the buffers ran, unarmed
  // Set only when the first processing step is the armed one; otherwise it stays 0.
  uint64_t nHeapProcess = 0;        // heap allocations then
};

class AllocationSweep : public SysFxTest {
 protected:
  // The speakers endpoint added here is the one the two global setups describe.
  void SetUp() override {
    SysFxTest::SetUp();
    ASSERT_EQ(SimAddEndpoint(kSpeakers, eRender, u"Speakers"), S_OK);
    // The modules stay loaded for the whole sweep, as in the audio engine's process.
    sorvik = LoadLibraryW(u"Sorvik.dll");
    fyndel = LoadLibraryW(u"Fyndel.dll");
    ASSERT_NE(sorvik, nullptr);
    ASSERT_NE(fyndel, nullptr);
  }
  void TearDown() override {
    // The device interfaces added by Prepare for the global setups are removed before the modules
    // are freed.
    SimRemoveAllDeviceInterfaces();
    if (sorvik != nullptr) FreeLibrary(sorvik);
    if (fyndel != nullptr) FreeLibrary(fyndel);
    SysFxTest::TearDown();
  }

  // Prepare runs once per test, and every run of that test shares the state it sets. It configures
  // the library doubles and the endpoint description for the setup, then writes the setup's keys.
  void Prepare(eSetup e) {
    const tSetup& s = kSetups[e];
    switch (e) {
      case kLocalVirtualSpeaker:
        // The virtual-speaker setup sets the Halvex double's flags and describes a 2-channel
        // endpoint, while its lock takes 6 channels in.
        UseHalvexDouble()->dwFlags = 0x8;
        DescribeEndpoint(kRender, kOtherDevice, kHeadphones, 48000, 2);
        break;
      case kLocalUpmixer:
        // The endpoint gets 6 channels, the same count as the up-mixer's 6-in, 6-out lock.
        DescribeEndpoint(kRender, kOtherDevice, kHeadphones, 48000, 6);
        break;
      case kGlobalMatrixDecoder:
      case kGlobalModuleChain: {
        tTestLibraryState* halvex = UseHalvexDouble();
        halvex->bPlugged = 0;
        halvex->dwFlags = e == kGlobalModuleChain ? 0x8 : 0;
        // The speakers endpoint gets s.nIn channels, 6 for the matrix decoder and 2 for the module
        // chain. The driver caps written below describe a single enabled equaliser band.
        DescribeEndpoint(kSpeakers, nullptr, kSpeakersFormFactor, 48000, s.nIn);
        SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
        SetDriverCapsDword(u"EQ_L_iItemCount", 1);
        SetDriverCapsDword(u"EQ_L_0_bEnable", 1);
        SetDriverCapsDword(u"EQ_L_0_iCerterFreq", 1000);
        SetDriverCapsDword(u"EQ_L_0_iBandWidth", 100);
        SetDriverCapsDword(u"EQ_L_0_iGainDB", 3);
        break;
      }
      case kDigitalLocal:
      case kDigitalGlobalAc3:
      case kDigitalGlobalCore:
        UseBrantelDouble()->dwFlags = 0x8;
        DescribeEndpoint(kRender, kOtherDevice, kSpeakersFormFactor, 48000, 8);
        break;
      case kCaptureObject:
      case kMicrophoneObject:
        UseBrantelDouble();
        DescribeEndpoint(kCapture, kHeadset, 4, 48000, 2);
        break;
      default:
        DescribeEndpoint(kRender, kHeadset, kHeadphones, 48000, 2);
        break;
    }
    // A failing ASSERT here returns only from Prepare; it marks the test failed, but the test body
    // still goes on.
    for (const auto& [key, value] : s.keys) ASSERT_EQ(SimSetEndpointDword(s.pszEndpoint, true, *key, value), S_OK);
    // The notifications from these writes are delivered before the first run creates an object.
    SimWaitForNotifications();
  }

  // Runs the steps of one object's life; at the step armStep the allocation numbered nFailAt
  // fails (-1: counted only).
  tRun Run(eSetup e, eStep armStep, int64_t nFailAt);
  // Calls one step through the frame that lets nothing pass; false when something tried.
  bool Call(tRun& run, eStep step, eStep armStep, int64_t nFailAt, eThreadRole role, const std::function<HRESULT()>& call);

  // Null until SetUp loads them; TearDown frees only the handles that are not null.
  HMODULE sorvik = nullptr;
  HMODULE fyndel = nullptr;
};

// The call records whether its step was reached and runs under the thread role the engine would
// use. It arms the failure only when the step is armStep; every other step passes -1 and is just
// counted. An escape replaces the step's code with E_UNEXPECTED, which Allowed rejects for every
// step.
bool AllocationSweep::Call(tRun& run, eStep step, eStep armStep, int64_t nFailAt, eThreadRole role,
                           const std::function<HRESULT()>& call) {
  run.bReached[step] = true;
  // The role holds until Call returns, so it covers the whole framed call.
  CSimThreadRole inRole(role);
  const tArmedCall framed =
      CallArmed(kStepNames[step], step == armStep ? nFailAt : -1, [&] { run.hr[step] = call(); });
  if (step == armStep) run.armed = framed.armed;
  if (!framed.Escaped()) return true;
  run.bEscaped = true;
  run.hr[step] = E_UNEXPECTED;
  return false;
}

// The steps run in eStep order. An escape stops the run at once, and the object is then left
// unreleased. A failed creation or Initialize also ends the run, but a failed lock does not: the
// change step and the second lock still follow it.
tRun AllocationSweep::Run(eSetup e, eStep armStep, int64_t nFailAt) {
  const tSetup& s = kSetups[e];
  tRun run;
  for (HRESULT& hr : run.hr) hr = S_OK;
  // The class id is copied once because both creation and Initialize's init block need it.
  const CLSID clsid = *s.pclsid;
  IAudioProcessingObject* apo = nullptr;
  if (!Call(run, kCreate, armStep, nFailAt, kThreadConfiguration, [&] {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo));
      }) ||
      FAILED(run.hr[kCreate])) {
    return run;  // an escaped object is left alone: it is in no state to be called
  }
  IAudioProcessingObjectRT* rt = nullptr;
  IAudioProcessingObjectConfiguration* config = nullptr;
  IMMNotificationClient* client = nullptr;
  // These three interfaces carry the lock and unlock, the buffers and the setting change.
  EXPECT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
  EXPECT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)), S_OK);
  EXPECT_EQ(apo->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client)), S_OK);
  // The three extra references are dropped first, so the Release counted and armed at kRelease is
  // the last call made on the object.
  auto release = [&] {
    SafeRelease(&rt);
    SafeRelease(&config);
    SafeRelease(&client);
    Call(run, kRelease, armStep, nFailAt, kThreadConfiguration, [&] {
      apo->Release();
      return S_OK;
    });
  };

  APOInitSystemEffects init{};
  // cbSize covers the whole APOInitSystemEffects structure, not just its APOInit header.
  init.APOInit.cbSize = sizeof init;
  init.APOInit.clsid = clsid;
  // The false store is the endpoint's plain property store and the true store is its
  // system-effects store, which holds the keys Prepare wrote.
  init.pAPOEndpointProperties = SimEndpointStore(s.pszEndpoint, false);
  init.pAPOSystemEffectsProperties = SimEndpointStore(s.pszEndpoint, true);
  const char16_t* endpoint = s.pszEndpoint;
  init.pDeviceCollection = SimEndpointCollection(&endpoint, 1);
  const bool bInitialized =
      Call(run, kInitialize, armStep, nFailAt, kThreadConfiguration,
           [&] { return apo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init)); });
  // The run's own references to the stores and the collection are dropped whatever Initialize
  // answered.
  SafeRelease(&init.pAPOEndpointProperties);
  SafeRelease(&init.pAPOSystemEffectsProperties);
  SafeRelease(&init.pDeviceCollection);
  // An escaped Initialize leaves the object untouched. A failed one is released, and the remaining
  // steps are skipped.
  if (!bInitialized) return run;
  if (FAILED(run.hr[kInitialize])) {
    release();
    return run;
  }

  bool bAlive = Call(run, kRegistration, armStep, nFailAt, kThreadConfiguration, [&] {
    APO_REG_PROPERTIES* props = nullptr;
    const HRESULT hr = apo->GetRegistrationProperties(&props);
    // The properties are freed with CoTaskMemFree, which does nothing when the call failed and
    // left them null.
    CoTaskMemFree(props);
    return hr;
  });

  const WAVEFORMATEXTENSIBLE inFormat = CSimAudioEngine::FloatFormat(s.nIn, 48000);
  // A carrier setup offers the 16-bit carrier format as its output and keeps a float input.
  const WAVEFORMATEXTENSIBLE outFormat = s.pCarrier != nullptr ? Carrier(*s.pCarrier) : CSimAudioEngine::FloatFormat(s.nOut, 48000);
  IAudioMediaType* inType = nullptr;
  IAudioMediaType* outType = nullptr;
  EXPECT_EQ(CreateAudioMediaType(&inFormat.Format, sizeof inFormat, &inType), S_OK);
  EXPECT_EQ(CreateAudioMediaType(&outFormat.Format, sizeof outFormat, &outType), S_OK);
  for (const eStep step : {kInputFormat, kOutputFormat}) {
    if (!bAlive) break;
    bAlive = Call(run, step, armStep, nFailAt, kThreadConfiguration, [&] {
      IAudioMediaType* answer = nullptr;
      // The opposite format comes first: the input question offers the output type as the opposite
      // side, and the output question offers the input type.
      const HRESULT hr = step == kInputFormat ? apo->IsInputFormatSupported(outType, inType, &answer)
                                              : apo->IsOutputFormatSupported(inType, outType, &answer);
      SafeRelease(&answer);
      return hr;
    });
  }

  // The buffers hold frames × channels floats. The headphone object, for example, gets 480 × 2 =
  // 960 floats in and 960 out, and the input is a sine of amplitude 0.3.
  std::vector<float> inBuffer(static_cast<size_t>(s.nFrames) * s.nIn), outBuffer(static_cast<size_t>(s.nFrames) * s.nOut);
  for (size_t i = 0; i < inBuffer.size(); ++i) inBuffer[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  // Both descriptors point at the vectors as external buffers, with nFrames as each connection's
  // frame count.
  APO_CONNECTION_DESCRIPTOR inDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inBuffer.data()),
                                            s.nFrames, inType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR outDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outBuffer.data()),
                                             s.nFrames, outType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR* inDescriptors[1] = {&inDescriptor};
  APO_CONNECTION_DESCRIPTOR* outDescriptors[1] = {&outDescriptor};
  // Both locks and both processing steps reuse these lambdas, and so the same descriptors and
  // buffers.
  auto lock = [&] { return config->LockForProcess(1, inDescriptors, 1, outDescriptors); };
  // Each buffer goes in marked valid with all nFrames frames and comes out marked invalid with 0
  // frames. The object must hand back exactly nFrames valid frames and, for a float output, only
  // finite samples. The first buffer that breaks either rule ends the step with E_FAIL.
  auto process = [&] {
    for (size_t b = 0; b < kBuffers; ++b) {
      APO_CONNECTION_PROPERTY in = {reinterpret_cast<UINT_PTR>(inBuffer.data()), s.nFrames, BUFFER_VALID,
                                    APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY out = {reinterpret_cast<UINT_PTR>(outBuffer.data()), 0, BUFFER_INVALID,
                                     APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY* ins[1] = {&in};
      APO_CONNECTION_PROPERTY* outs[1] = {&out};
      // APOProcess returns nothing, so its result is seen only through the output connection's
      // fields.
      rt->APOProcess(1, ins, 1, outs);
      if (out.u32ValidFrameCount != s.nFrames) return E_FAIL;
      // Carrier output holds packed 16-bit data rather than floats, so it is not checked for
      // finite values.
      if (s.pCarrier == nullptr) {
        for (float y : outBuffer) {
          if (!std::isfinite(y)) return E_FAIL;
        }
      }
    }
    return S_OK;
  };
  auto unlock = [&] { return config->UnlockForProcess(); };

  // The buffers and the unlock run only after a lock that succeeded.
  bool bLocked = false;
  if (bAlive) {
    bAlive = Call(run, kLock, armStep, nFailAt, kThreadConfiguration, lock);
    bLocked = bAlive && SUCCEEDED(run.hr[kLock]);
  }
  if (bAlive && bLocked) {
    // The real-time allocator is read before and after the buffers run, so the difference counts
    // only their allocations.
    const tSimRtAllocatorCounts rtBefore = SimRtAllocatorCounts();
    bAlive = Call(run, kProcess, armStep, nFailAt, kThreadRealTime, process);
    const tSimRtAllocatorCounts rtAfter = SimRtAllocatorCounts();
    run.rtProcess.nAllocations = rtAfter.nAllocations - rtBefore.nAllocations;
    if (armStep == kProcess) run.nHeapProcess = run.armed.nCounted;
  }
  if (bAlive) {
    // The change is announced on the notification thread, one key after another. An E_OUTOFMEMORY
    // from one key does not stop the rest, and the last key's code is the one returned. So an
    // earlier out-of-memory followed by a final S_OK reports S_OK.
    bAlive = Call(run, kChange, armStep, nFailAt, kThreadNotification, [&] {
      HRESULT hr = S_OK;
      for (const auto& [key, value] : s.keys) {
        hr = client->OnPropertyValueChanged(s.pszEndpoint, *key);
        if (FAILED(hr) && hr != E_OUTOFMEMORY) return hr;
      }
      return hr;
    });
  }
  if (bAlive && bLocked) {
    bAlive = Call(run, kUnlock, armStep, nFailAt, kThreadConfiguration, unlock);
  }
  if (bAlive) {
    // The second lock runs even when the first failed, which is how the sweep checks that the
    // object can lock again after a failure.
    bAlive = Call(run, kLockAgain, armStep, nFailAt, kThreadConfiguration, lock);
    bLocked = bAlive && SUCCEEDED(run.hr[kLockAgain]);
  }
  if (bAlive && bLocked) bAlive = Call(run, kProcessAgain, armStep, nFailAt, kThreadRealTime, process);
  if (bAlive && bLocked) bAlive = Call(run, kUnlockAgain, armStep, nFailAt, kThreadConfiguration, unlock);
  // The media types are released after the last lock has used them.
  SafeRelease(&inType);
  SafeRelease(&outType);
  // An escape anywhere leaves the object unreleased, just as after an escaped creation.
  if (bAlive) {
    release();
  }
  return run;
}

// The codes a step may answer with when memory runs out in it or before it.
bool Allowed(eStep step, HRESULT hr, bool bFailedHere) {
  // Apart from the format questions' S_FALSE, E_OUTOFMEMORY is the only failure any step may give,
  // and only when its own armed allocation failed. The buffers, the unlocks and the release must
  // answer S_OK even then.
  switch (step) {
    case kInputFormat:
    case kOutputFormat:
      // A format question may say S_FALSE whether or not memory ran out.
      return hr == S_OK || hr == S_FALSE || (bFailedHere && hr == E_OUTOFMEMORY);
    case kProcess:
    case kProcessAgain:
    case kUnlock:
    case kUnlockAgain:
    case kRelease:
      return hr == S_OK;
    case kLockAgain:
      // A lock with memory works, whatever failed before.
      return hr == S_OK || (bFailedHere && hr == E_OUTOFMEMORY);
    default:
      // This branch covers creation, Initialize, the registration properties, the first lock and
      // the setting change.
      return hr == S_OK || (bFailedHere && hr == E_OUTOFMEMORY);
  }
}

// E_OUTOFMEMORY, for example, gives "0x8007000e". The text serves as a map key, so the summary
// lists the codes in text order.
std::string Describe(HRESULT hr) {
  std::ostringstream text;
  text << "0x" << std::hex << static_cast<uint32_t>(hr);
  return text.str();
}

// The parameter is an eSetup value.
class AllocationSweepOf : public AllocationSweep, public ::testing::WithParamInterface<int> {};

// The first pass counts each step's allocations, and the second pass fails each of those
// allocations in turn, one fresh object per run.
TEST_P(AllocationSweepOf, EveryFailedAllocationTakesAFailurePath) {
  const eSetup e = static_cast<eSetup>(GetParam());
  Prepare(e);
  const tSimRtAllocatorCounts rtStart = SimRtAllocatorCounts();
  // The counts of a run with memory to spare, step by step.
  uint64_t counts[kStepCount] = {};
  for (int step = 0; step < kStepCount; ++step) {
    const tRun run = Run(e, static_cast<eStep>(step), -1);
    ASSERT_FALSE(run.bEscaped);
    for (int i = 0; i < kStepCount; ++i) {
      ASSERT_TRUE(run.bReached[i]) << kStepNames[i] << " not reached with memory to spare";
      ASSERT_TRUE(Allowed(static_cast<eStep>(i), run.hr[i], false)) << kStepNames[i] << " answered " << Describe(run.hr[i]);
    }
    counts[step] = run.armed.nCounted;
    if (step == kProcess) {
      // The buffers allocate nothing from the heap; the real-time allocator is the only one they may use.
      EXPECT_EQ(run.nHeapProcess, run.rtProcess.nAllocations) << "heap allocations inside APOProcess";
    }
  }
  std::ostringstream summary;
  size_t nRuns = 0;
  for (int step = 0; step < kStepCount; ++step) {
    std::map<std::string, size_t> answers;
    // A count of 3, for example, gives three runs that fail allocation 0, 1 and 2 of that step. A
    // step with a count of 0 gets no runs at all.
    for (uint64_t n = 0; n < counts[step]; ++n) {
      SCOPED_TRACE(std::string(kStepNames[step]) + ", allocation " + std::to_string(n) + " of " + std::to_string(counts[step]));
      // The object must not leave a notification client registered, even when the run ends early.
      const size_t nClientsBefore = SimNotificationClientCount();
      const tRun run = Run(e, static_cast<eStep>(step), static_cast<int64_t>(n));
      ++nRuns;
      // An escaped run is counted but its codes are not checked.
      if (run.bEscaped) continue;
      EXPECT_EQ(SimNotificationClientCount(), nClientsBefore) << "a notification client left registered";
      answers[Describe(run.hr[step])]++;
      for (int i = 0; i < kStepCount; ++i) {
        if (!run.bReached[i]) continue;
        // E_OUTOFMEMORY counts as allowed only for the armed step, and only when its numbered
        // allocation really failed.
        EXPECT_TRUE(Allowed(static_cast<eStep>(i), run.hr[i], i == step && run.armed.bFailed))
            << kStepNames[i] << " answered " << Describe(run.hr[i]);
      }
      // A failed lock leaves the object able to lock again and run its buffers.
      if (step == kLock && FAILED(run.hr[kLock])) {
        EXPECT_TRUE(run.bReached[kProcessAgain]);
        EXPECT_EQ(run.hr[kProcessAgain], S_OK);
      }
    }
    // A summary line reads, for example, "  Initialize: 5 allocations; 0x0 x2 0x8007000e x3".
    summary << "  " << kStepNames[step] << ": " << counts[step] << " allocations;";
    for (const auto& [hr, n] : answers) summary << " " << hr << " x" << n;
    summary << "\n";
  }
  const tSimRtAllocatorCounts rtEnd = SimRtAllocatorCounts();
  // Across every run of the test, each real-time allocation must have been freed.
  EXPECT_EQ(rtEnd.nAllocations - rtStart.nAllocations, rtEnd.nFrees - rtStart.nFrees) << "real-time buffers not given back";
  std::printf("%s: %zu runs\n%s", kSetups[e].pszName, nRuns, summary.str().c_str());
}

// The test name is built from the setup's name in CamelCase. Non-alphanumeric characters are
// dropped and the next character is upper-cased, so "render local, up-mixer 6 to 6" becomes
// "RenderLocalUpMixer6To6".
INSTANTIATE_TEST_SUITE_P(Objects, AllocationSweepOf, ::testing::Range(0, static_cast<int>(kSetupCount)),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = kSetups[info.param].pszName;
                           std::string id;
                           bool bUpper = true;
                           for (char c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c))) {
                               id += bUpper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                               bUpper = false;
                             } else {
                               bUpper = true;
                             }
                           }
                           return id;
                         });

}  // namespace
