// Capability binding and hosting: Halvex, Brantel and the outside processing objects present,
// absent or failing, and the host's locking rules around them.
#include <cmath>

#include "apo/headphone/kexa_ht_apo_ids.h"
#include "apo/sysfx/capability.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"

namespace {

using SysFxHosting = SysFxTest;

// Plus adds mark to every sample. The hosted test objects add their script's mark to each sample,
// so expected outputs are built with it.
std::vector<float> Plus(std::vector<float> v, float mark) {
  for (float& x : v) x += mark;
  return v;
}

// One render local object through a lock and a few buffers; the output.
std::vector<float> RunRenderLocal(CSimAudioEngine* engine, HRESULT* phrLock = nullptr) {
  // The lock result is only reported, and processing runs either way. phrLock may be null.
  HRESULT hr = engine->Lock(2, 2, 48000);
  if (phrLock != nullptr) *phrLock = hr;
  const size_t n = engine->FramesPerBuffer();
  // Four buffers of stereo ramp go in, and out starts as zeros.
  std::vector<float> in = Ramp(n * 4, 2), out(in.size(), 0.0f);
  engine->Process(in.data(), out.data(), 4);
  return out;
}

TEST(SysFxCapability, InstancePathIdsAndTheDeviceTable) {
  struct tCase {
    const char16_t* path;
    WORD vid, pid;
  } const cases[] = {
      {u"USB\\VID_1B7E&PID_2707&MI_00\\7&1", 0x1B7E, 0x2707}, {u"usb\\vid_1b7e&pid_2705", 0x1B7E, 0x2705},
      {u"USB\\VID_12345678&PID_1", 0x5678, 0x0001},          {u"USB\\VID_&PID_zz", 0, 0},
      {u"HDAUDIO\\FUNC_01", 0, 0},                             {u"VID_1B7EPID_2707", 0x1B7E, 0x2707},
  };
  // Both vid and pid are preset to 0xFFFF, so the expected zeros show that ParseDeviceIds wrote
  // them. Lower-case markers and a missing separator still parse. "12345678" gives 0x5678, and an
  // empty or non-hex id gives 0.
  for (const tCase& c : cases) {
    WORD vid = 0xFFFF, pid = 0xFFFF;
    ParseDeviceIds(c.path, &vid, &pid);
    EXPECT_EQ(vid, c.vid);
    EXPECT_EQ(pid, c.pid);
  }
  // ApplyDeviceFlagsTable replaces the flags for the listed products: 0x1B7E/0x2707 turns 0x6000
  // into 0x2000, and 0x2705 turns 0x2000 into 0x4000. The unlisted 0x2703 keeps 0x6000.
  EXPECT_EQ(ApplyDeviceFlagsTable(0x1B7E, 0x2707, 0x6000), 0x2000u);
  EXPECT_EQ(ApplyDeviceFlagsTable(0x1B7E, 0x2705, 0x2000), 0x4000u);
  EXPECT_EQ(ApplyDeviceFlagsTable(0x2C5D, 0xB152, 0), 0x4000u);
  EXPECT_EQ(ApplyDeviceFlagsTable(0x2C5D, 0xB14F, 0), 0x4000u);
  EXPECT_EQ(ApplyDeviceFlagsTable(0x1B7E, 0x2703, 0x6000), 0x6000u);
}

TEST_F(SysFxHosting, HeadsetHostsTheHeadphoneObjectOnlyAt48kStereo) {
  // The real Halvex: the lower-case markers still give 0x1B7E/0x2707, so flags 0x2000.
  for (UINT32 rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    DescribeEndpoint(kRender, u"usb\\vid_1b7e&pid_2707&mi_00", 1, rate, 2);
    // The count is reset first, so the value read back is only what this object added.
    SimSetEndpointDword(kRender, true, PKEY_Headphone_ActiveStreams, 0);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    // This waits until queued endpoint notifications are handled, so the store holds the object's
    // write before it is read.
    SimWaitForNotifications();
    IPropertyStore* fx = SimEndpointStore(kRender, true);
    PROPVARIANT v;
    fx->GetValue(PKEY_Headphone_ActiveStreams, &v);
    fx->Release();
    // Fyndel counts itself into the endpoint's store when it is initialised.
    EXPECT_EQ(v.ulVal, rate == 48000 ? 1u : 0u);
    engine.Release();
  }
}

TEST_F(SysFxHosting, TheProductTableOverridesHalvex) {
  // Halvex answers 0x2000, but the table turns 0x2000 into 0x4000 for product 0x2705. Under 0x4000
  // the third local object is initialised once and adds its default 0.25.
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x2000;
  RegisterOutside(CLSID_HOSTED_LFX_APO_3);
  DescribeEndpoint(kRender, u"USB\\VID_1B7E&PID_2705", 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  EXPECT_EQ(halvex->wLastVendor, 0x1B7E);
  EXPECT_EQ(halvex->wLastProduct, 0x2705);
  std::vector<float> out = RunRenderLocal(&engine);
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_3).nInitialize, 1);
  EXPECT_EQ(out, Plus(Ramp(engine.FramesPerBuffer() * 4, 2), 0.25f));
}

TEST_F(SysFxHosting, TheGlobalObjectAsksWithoutIds) {
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x10;
  // The vendor is preset to 0xFFFF, so the zero read back shows the global object passed no ids.
  // It made exactly one support call and one plugged call.
  halvex->wLastVendor = 0xFFFF;
  RegisterOutside(CLSID_HOSTED_GFX_APO_2, DefaultScript(0.5f));
  DescribeEndpoint(kRender, u"USB\\VID_1B7E&PID_2707", 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kRender), S_OK);
  EXPECT_EQ(halvex->nSupportCalls, 1);
  EXPECT_EQ(halvex->nPluggedCalls, 1);
  EXPECT_EQ(halvex->wLastVendor, 0);
  EXPECT_EQ(halvex->wLastProduct, 0);
  std::vector<float> out = RunRenderLocal(&engine);
  // Flags 0x10 host the second global object, whose script adds 0.5.
  EXPECT_EQ(out, Plus(Ramp(engine.FramesPerBuffer() * 4, 2), 0.5f));
}

// Each main-pass candidate, present or failing at each step: the host always initialises and locks,
// and runs what survived (else copies).
TEST_F(SysFxHosting, MainPassPresentAbsentOrFailing) {
  enum eFailure { kNone, kNotRegistered, kInitializeFails, kLockFails, kWritesNothing, kWritesGarbage };
  for (eFailure failure : {kNone, kNotRegistered, kInitializeFails, kLockFails, kWritesNothing, kWritesGarbage}) {
    SCOPED_TRACE(failure);
    // Each pass starts with the class unregistered, so the kNotRegistered pass finds nothing left
    // from the pass before.
    UnregisterOutside(CLSID_HOSTED_DOUT_APO);
    tTestLibraryState* halvex = UseHalvexDouble();
    halvex->dwFlags = 0x4;  // CLSID_HOSTED_DOUT_APO as the main pass
    tTestApoScript script = DefaultScript();
    if (failure == kInitializeFails) script.hrInitialize = E_FAIL;
    if (failure == kLockFails) script.hrLock = APOERR_FORMAT_NOT_SUPPORTED;
    if (failure == kWritesNothing) script.output = tTestApoScript::kWriteNothing;
    if (failure == kWritesGarbage) script.output = tTestApoScript::kWriteGarbage;
    if (failure != kNotRegistered) RegisterOutside(CLSID_HOSTED_DOUT_APO, script);
    DescribeEndpoint(kRender, u"USB\\VID_0001&PID_0002", 1);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
    HRESULT hrLock = E_FAIL;
    std::vector<float> out = RunRenderLocal(&engine, &hrLock);
    // The host's own lock succeeds whatever the hosted main pass does.
    EXPECT_EQ(hrLock, S_OK);
    const std::vector<float> in = Ramp(engine.FramesPerBuffer() * 4, 2);
    tTestApoCounts counts = Counts(CLSID_HOSTED_DOUT_APO);
    // In every case, the hosted object is never processed while unlocked or called on the wrong
    // thread.
    EXPECT_EQ(counts.nProcessedUnlocked, 0);
    EXPECT_EQ(counts.nCalledOnWrongThread, 0);
    switch (failure) {
      case kNone:
        EXPECT_EQ(out, Plus(in, 0.25f));
        break;
      case kNotRegistered:
      case kInitializeFails:
      case kLockFails:
        // A main pass dropped at registration, Initialize or Lock is never processed, every
        // instance created is destroyed, and the buffers come out as a plain copy.
        EXPECT_EQ(out, in);
        EXPECT_EQ(counts.nProcess, 0);
        EXPECT_EQ(counts.nDestroyed, counts.nCreated);
        break;
      case kWritesNothing:
        // A main pass that writes nothing yields all zeros, not the input.
        EXPECT_EQ(out, std::vector<float>(in.size(), 0.0f));
        break;
      case kWritesGarbage:
        // Garbage output is still processed for each of the four buffers; only the call count is
        // checked.
        EXPECT_EQ(counts.nProcess, 4);
        break;
    }
    // No failure path allocated or took a lock during processing.
    EXPECT_EQ(engine.RealTimeCounts().nAllocations + engine.RealTimeCounts().nLocks, 0u);
    engine.Unlock();
    engine.Release();
    // After Release, every instance created in this pass is destroyed.
    EXPECT_EQ(Counts(CLSID_HOSTED_DOUT_APO).nDestroyed, Counts(CLSID_HOSTED_DOUT_APO).nCreated);
  }
}

// The third local object may refuse the lock for overlapping buffers and is still kept (asked about
// formats, locked again next time); it is not locked, so it is neither run nor unlocked.
TEST_F(SysFxHosting, AnOverlapRefusalKeepsTheObjectButNeverRunsOrUnlocksIt) {
  UseHalvexDouble()->dwFlags = 0x4000;
  tTestApoScript script = DefaultScript();
  script.hrLock = APOERR_BUFFERS_OVERLAP;
  RegisterOutside(CLSID_HOSTED_LFX_APO_3, script);
  DescribeEndpoint(kRender, u"USB\\VID_0001&PID_0002", 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  // The log is cleared so that only the entries from the lock onward are compared.
  TakeLog();
  HRESULT hrLock = E_FAIL;
  std::vector<float> out = RunRenderLocal(&engine, &hrLock);
  EXPECT_EQ(hrLock, S_OK);
  EXPECT_EQ(out, Ramp(engine.FramesPerBuffer() * 4, 2));
  EXPECT_EQ(engine.Unlock(), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  EXPECT_EQ(engine.Unlock(), S_OK);
  const tTestApoCounts counts = Counts(CLSID_HOSTED_LFX_APO_3);
  EXPECT_EQ(counts.nProcess, 0);
  EXPECT_EQ(counts.nProcessedUnlocked, 0);
  EXPECT_EQ(counts.nDestroyed, 0);
  // Each lock attempts lfx3's Lock and then asks it about the format. It is never unlocked,
  // because its Lock never succeeded.
  EXPECT_EQ(TakeLog(), "lfx3:Lock\nlfx3:Format\nlfx3:Lock\nlfx3:Format\n");
  engine.Release();
  // The refused object is destroyed only when the engine is released.
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_3).nDestroyed, 1);
}

TEST_F(SysFxHosting, RenderLocalLocksAndUnlocksInItsOrder) {
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x4 | 0x40 | 0x400;
  for (const CLSID* clsid : {&CLSID_HOSTED_DOUT_APO, &CLSID_HOSTED_LFX_APO_1, &CLSID_HOSTED_LFX_APO_2, &CLSID_HOSTED_LFX_APO_4}) {
    // Every hosted object here adds 0.125, so the output shows how many of them ran.
    RegisterOutside(*clsid, DefaultScript(0.125f));
  }
  // PKEY_SysFx_HostLfxApo is set in the endpoint's store before the object is created.
  SimSetEndpointDword(kRender, true, PKEY_SysFx_HostLfxApo, 1);
  DescribeEndpoint(kRender, nullptr, 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  TakeLog();
  std::vector<float> out = RunRenderLocal(&engine);
  // The main pass, then the two in-place objects each add their mark.
  EXPECT_EQ(out, Plus(Plus(Plus(Ramp(engine.FramesPerBuffer() * 4, 2), 0.125f), 0.125f), 0.125f));
  // A second lock is refused while locked.
  EXPECT_EQ(engine.Lock(2, 2, 48000), APOERR_APO_LOCKED);
  EXPECT_EQ(engine.Unlock(), S_OK);
  // The base lock's format check asks the first hosted answerer too.
  EXPECT_EQ(TakeLog(), "dout:Lock\nlfx1:Lock\nlfx4:Lock\nlfx4:Format\nlfx2:Lock\ndout:Unlock\nlfx2:Unlock\nlfx1:Unlock\nlfx4:Unlock\n");
}

TEST_F(SysFxHosting, AFailedBaseLockLeavesNothingLocked) {
  // Brantel flags 0x10 host both capture objects, as the log shows both being locked.
  UseBrantelDouble()->dwFlags = 0x10;
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_1);
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_2);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxRecLFX, kCapture), S_OK);
  TakeLog();
  // The capture objects keep the channel count: 2 in, 4 out fails the base lock.
  EXPECT_EQ(engine.Lock(2, 4, 48000), APOERR_FORMAT_NOT_SUPPORTED);
  // When the base lock fails after the hosted locks, the hosted objects are unlocked in reverse
  // order.
  EXPECT_EQ(TakeLog(), "capture1:Lock\ncapture2:Lock\ncapture2:Unlock\ncapture1:Unlock\n");
  // A retry with matching channel counts locks both again.
  EXPECT_EQ(engine.Lock(2, 2, 48000), S_OK);
  EXPECT_EQ(TakeLog(), "capture1:Lock\ncapture2:Lock\n");
}

TEST_F(SysFxHosting, MissingConnectionArraysAreRefusedBeforeAnyHostedLock) {
  UseBrantelDouble()->dwFlags = 0x10;
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_1);
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_2);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxRecLFX, kCapture), S_OK);
  IAudioProcessingObjectConfiguration* config = nullptr;
  ASSERT_EQ(engine.Object()->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)),
            S_OK);
  TakeLog();
  // Null connection arrays return E_POINTER even with zero counts, and the empty log shows no
  // hosted object was touched.
  EXPECT_EQ(config->LockForProcess(1, nullptr, 1, nullptr), E_POINTER);
  EXPECT_EQ(config->LockForProcess(0, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(TakeLog(), "");
  config->Release();
  // The refused calls leave the object able to lock normally.
  EXPECT_EQ(engine.Lock(2, 2, 48000), S_OK);
  EXPECT_EQ(TakeLog(), "capture1:Lock\ncapture2:Lock\n");
}

TEST_F(SysFxHosting, WithoutBrantelCaptureHostsOnlyItsAlwaysObject) {
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_1);
  RegisterOutside(CLSID_HOSTED_CAPTURE_APO_2);
  for (const CLSID* host : {&CLSID_ZarvoSysFxRecLFX, &CLSID_ZarvoSysFxDMICLFX}) {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*host, kCapture), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
    const size_t n = engine.FramesPerBuffer();
    std::vector<float> in = Ramp(n, 2), out(n * 2);
    engine.Process(in.data(), out.data(), 1);
    EXPECT_EQ(out, Plus(in, 0.25f));
  }
  // Without the Brantel double, only the second capture object is hosted, once per host object,
  // giving two instances; the first is never created.
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_1).nCreated, 0);
  EXPECT_EQ(Counts(CLSID_HOSTED_CAPTURE_APO_2).nCreated, 2);
}

TEST_F(SysFxHosting, TheMicrophoneAsksBrantelEvery150Buffers) {
  tTestLibraryState* brantel = UseBrantelDouble();
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDMICLFX, kCapture), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  // The first buffer asks, then every 150th.
  engine.Process(nullptr, nullptr, 1);
  EXPECT_EQ(brantel->nGainCalls, 1);
  // Buffers 1, 151 and 301 ask.
  engine.Process(nullptr, nullptr, 299);
  EXPECT_EQ(brantel->nGainCalls, 2);
  engine.Process(nullptr, nullptr, 1);
  EXPECT_EQ(brantel->nGainCalls, 3);
  // A change of the gain reduction asks again 100 buffers later.
  SimSetEndpointDword(kCapture, true, PKEY_SysFx_MicValue, 1);
  SimWaitForNotifications();
  engine.Process(nullptr, nullptr, 100);
  EXPECT_EQ(brantel->nGainCalls, 3);
  engine.Process(nullptr, nullptr, 1);
  EXPECT_EQ(brantel->nGainCalls, 4);
  // The gain queries made no file operation during processing.
  EXPECT_EQ(engine.RealTimeCounts().nFileOperations, 0u);
}

TEST_F(SysFxHosting, AFormatQuestionGivesUpAHostedObjectOnlyAtTheNextUnlock) {
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x400;
  tTestApoScript script = DefaultScript();
  RegisterOutside(CLSID_HOSTED_LFX_APO_1, script);
  DescribeEndpoint(kRender, nullptr, 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  // Re-registering changes the script, so this object now refuses format questions.
  script.hrFormat = APOERR_FORMAT_NOT_SUPPORTED;
  RegisterOutside(CLSID_HOSTED_LFX_APO_1, script);
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  WAVEFORMATEXTENSIBLE answer;
  // The host still answers S_OK after a hosted object refuses.
  EXPECT_EQ(engine.AskInputFormat(&stereo.Format, &stereo.Format, &answer), S_OK);
  // Still alive while locked: the real-time thread may be inside it.
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nDestroyed, 0);
  EXPECT_EQ(engine.Unlock(), S_OK);
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nDestroyed, 1);
  // Never asked or run again.
  const int32_t asked = Counts(CLSID_HOSTED_LFX_APO_1).nFormat;
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  engine.AskInputFormat(&stereo.Format, &stereo.Format, &answer);
  const size_t n = engine.FramesPerBuffer();
  std::vector<float> in = Ramp(n, 2), out(n * 2);
  engine.Process(in.data(), out.data(), 1);
  // With the object dropped, the buffer is copied unchanged.
  EXPECT_EQ(out, in);
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nFormat, asked);
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nProcess, 0);
}

// Given up by the format check of the host's own lock, after the host locked it: nothing runs yet,
// so it goes at once, unlocked first.
TEST_F(SysFxHosting, AnObjectGivenUpDuringTheHostsLockIsUnlockedBeforeItGoes) {
  // Flags 0x400 host lfx1, and its script refuses the format question.
  UseHalvexDouble()->dwFlags = 0x400;
  tTestApoScript script = DefaultScript();
  script.hrFormat = APOERR_FORMAT_NOT_SUPPORTED;
  RegisterOutside(CLSID_HOSTED_LFX_APO_1, script);
  DescribeEndpoint(kRender, nullptr, 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  TakeLog();
  ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
  // Inside the host's Lock, lfx1 is locked, refuses the format, is unlocked and is destroyed
  // before Lock returns.
  EXPECT_EQ(TakeLog(), "lfx1:Lock\nlfx1:Format\nlfx1:Unlock\n");
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nDestroyed, 1);
  const size_t n = engine.FramesPerBuffer();
  std::vector<float> in = Ramp(n, 2), out(n * 2);
  engine.Process(in.data(), out.data(), 1);
  EXPECT_EQ(out, in);
  EXPECT_EQ(engine.Unlock(), S_OK);
  // The host's Unlock has nothing left to unlock in lfx1, so the log stays empty.
  EXPECT_EQ(TakeLog(), "");
}

// A buffer over the locked maximum: the hosted main pass and the in-place objects see the maximum.
TEST_F(SysFxHosting, HostedObjectsSeeNoMoreThanTheLockedMaximum) {
  constexpr UINT32 kMax = 480;
  // Flags 0x4 and 0x40 host the main pass and the second local object, each adding 0.125.
  UseHalvexDouble()->dwFlags = 0x4 | 0x40;
  RegisterOutside(CLSID_HOSTED_DOUT_APO, DefaultScript(0.125f));
  RegisterOutside(CLSID_HOSTED_LFX_APO_2, DefaultScript(0.125f));
  DescribeEndpoint(kRender, nullptr, 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  ASSERT_EQ(engine.Lock(2, 2, 48000, kMax), S_OK);
  std::vector<float> in = Ramp(2 * kMax, 2), out(2 * kMax * 2, -7.0f);
  const APO_CONNECTION_PROPERTY o = ProcessOnce(engine.Object(), in.data(), 2 * kMax, BUFFER_VALID, out.data());
  EXPECT_EQ(o.u32ValidFrameCount, kMax);
  const std::vector<float> head(in.begin(), in.begin() + kMax * 2);
  // Only the first kMax frames carry both marks; the rest of out keeps the -7 fill.
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + kMax * 2), Plus(Plus(head, 0.125f), 0.125f));
  EXPECT_EQ(std::vector<float>(out.begin() + kMax * 2, out.end()), std::vector<float>(kMax * 2, -7.0f));
  EXPECT_EQ(engine.Unlock(), S_OK);
}

// A second Initialize while the stream runs asks Halvex again; a buffer processed in the middle of
// that query still runs on the flags in force (here the virtual-speaker fold-down of 5.1).
TEST_F(SysFxHosting, ABufferDuringASecondInitializeKeepsTheFlagsInForce) {
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x8;
  DescribeEndpoint(kRender, u"USB\\VID_0001&PID_0002", 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  // Six channels go in and two come out, the case that flag 0x8 folds down.
  ASSERT_EQ(engine.Lock(6, 2, 48000), S_OK);
  const size_t n = engine.FramesPerBuffer();
  const std::vector<float> in = Ramp(n, 6);
  std::vector<float> before(n * 2), during(n * 2, -7.0f);
  engine.Process(in.data(), before.data(), 1);
  struct tBuffer {
    CSimAudioEngine* engine;
    const float* in;
    float* out;
  } buffer{&engine, in.data(), during.data()};
  // The callback processes one buffer while Halvex's support query is in progress, that is, in the
  // middle of the second Initialize.
  halvex->pDuringSupportContext = &buffer;
  halvex->pfnDuringSupport = [](void* p) {
    auto* b = static_cast<tBuffer*>(p);
    b->engine->Process(b->in, b->out, 1);
  };
  EXPECT_EQ(InitializeAgain(engine.Object(), kRender), S_OK);
  // It is cleared so later support calls do not reach buffer, which points at locals of this test.
  halvex->pfnDuringSupport = nullptr;
  // Two support calls: one from Create's initialisation and one from InitializeAgain.
  EXPECT_EQ(halvex->nSupportCalls, 2);
  // The buffer processed mid-query matches the one processed before it, so the flags in force did
  // not change.
  EXPECT_EQ(during, before);
  EXPECT_EQ(engine.Unlock(), S_OK);
}

// With the main pass answering, the first local object is asked about the opposite format too;
// the lock's own check has none, so nothing is asked of it then, and it stays.
TEST_F(SysFxHosting, TheFirstLocalObjectIsNotAskedAboutAMissingOppositeFormat) {
  UseHalvexDouble()->dwFlags = 0x4 | 0x400;
  RegisterOutside(CLSID_HOSTED_DOUT_APO, DefaultScript(0.125f));
  RegisterOutside(CLSID_HOSTED_LFX_APO_1, DefaultScript(0.125f));
  DescribeEndpoint(kRender, nullptr, 1);
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxLFX, kRender), S_OK);
  TakeLog();
  std::vector<float> out = RunRenderLocal(&engine);
  EXPECT_EQ(out, Plus(Plus(Ramp(engine.FramesPerBuffer() * 4, 2), 0.125f), 0.125f));
  // At lock time only dout is asked about the format; lfx1 is not asked, because there is no
  // opposite format.
  EXPECT_EQ(TakeLog(), "dout:Lock\nlfx1:Lock\ndout:Format\n");
  // With an opposite format it is asked.
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  WAVEFORMATEXTENSIBLE answer;
  EXPECT_EQ(engine.AskInputFormat(&stereo.Format, &stereo.Format, &answer), S_OK);
  // Given both formats, the main pass and then lfx1 are asked.
  EXPECT_EQ(TakeLog(), "dout:Format\nlfx1:Format\n");
  EXPECT_EQ(engine.Unlock(), S_OK);
  // lfx1 was never given up.
  EXPECT_EQ(Counts(CLSID_HOSTED_LFX_APO_1).nDestroyed, 0);
}

TEST_F(SysFxHosting, HostGfxApoOneWhileNotRegisteredStillInitialises) {
  // Global hosting is switched on with no hosted class registered, yet creation and locking still
  // succeed.
  SimSetEndpointDword(kRender, true, PKEY_SysFx_HostGfxApo, 1);
  CSimAudioEngine engine;
  EXPECT_EQ(engine.Create(CLSID_ZarvoSysFxGFX, kRender), S_OK);
  EXPECT_EQ(engine.Lock(2, 2, 48000), S_OK);
}

}  // namespace
