// Memory that runs out inside the render objects' own work. The objects are made in this program,
// so their heap allocations are the program's own (testing/heap_counter.h fails them, under the
// sanitizers too) and their real-time ones the stand-in allocator's (SimRtAllocatorFail); the
// stand-in's own heap is left alone. Initialize reads the device without memory of its own and
// lets go of what a failed step took (the leak checker and the stand-in's counts see what is
// left); the render local lock turns a feature whose memory it cannot have off until a lock with
// the memory, or fails and is undone.
#include <cmath>
#include <random>
#include <vector>

#include <setupapi.h>
#include "apo/sysfx/sysfx_objects.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/com.h"
#include "platform/hid/sim.h"
#include "testing/heap_counter.h"

namespace {

constexpr DWORD kHeadphones = 3;
constexpr DWORD kSpeakersFormFactor = 1;
constexpr UINT32 kFrames = 480;
constexpr size_t kBuffers = 12;
constexpr int64_t kEvery = INT64_MAX;

enum eMemory { kHeap, kRealTime };
const char* const kMemoryNames[] = {"heap", "real-time"};

// From the allocation numbered n (from 0) of that kind on, count of them fail.
void FailFrom(eMemory kind, int64_t n, int64_t count) {
  if (kind == kHeap) {
    FailHeapAllocations(n, count);
  } else {
    SimRtAllocatorFail(n, count);
  }
}
void FailNone() {
  FailHeapAllocations(0, 0);
  SimRtAllocatorFail(0, 0);
}
// The allocations of that kind made so far: this thread's heap ones, every real-time one.
uint64_t Made(eMemory kind) { return kind == kHeap ? HeapAllocationCount() : SimRtAllocatorCounts().nAllocations; }

// An object of class T made here and driven from this thread in the role of each call, with float
// connections of kFrames frames at 48000 Hz, as the audio engine's threads would drive it.
template <class T>
class CHere {
 public:
  CHere() : object(new CComObject<T>(HereModule())) { object->AddRef(); }
  ~CHere() {
    SafeRelease(&inType);
    SafeRelease(&outType);
    CSimThreadRole configuration(kThreadConfiguration);
    object->Release();
  }
  CHere(const CHere&) = delete;
  CHere& operator=(const CHere&) = delete;

  T& Object() { return *object; }
  HRESULT Initialize(const char16_t* pszEndpoint) {
    CSimThreadRole configuration(kThreadConfiguration);
    return InitializeAgain(Apo(), pszEndpoint);
  }
  // The connections of the next locks: float, nIn and nOut channels.
  void Connect(UINT32 nIn, UINT32 nOut) {
    SafeRelease(&inType);
    SafeRelease(&outType);
    const WAVEFORMATEXTENSIBLE in = CSimAudioEngine::FloatFormat(nIn, 48000), out = CSimAudioEngine::FloatFormat(nOut, 48000);
    EXPECT_EQ(CreateAudioMediaType(&in.Format, sizeof in, &inType), S_OK);
    EXPECT_EQ(CreateAudioMediaType(&out.Format, sizeof out, &outType), S_OK);
    input.assign(static_cast<size_t>(kFrames) * nIn, 0.0f);
    output.assign(static_cast<size_t>(kFrames) * nOut, 0.0f);
    inDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(input.data()), kFrames, inType,
                    APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    outDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(output.data()), kFrames, outType,
                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  }
  // The object's own call alone: what it allocates is all this thread allocates.
  HRESULT Lock() {
    APO_CONNECTION_DESCRIPTOR* ins[1] = {&inDescriptor};
    APO_CONNECTION_DESCRIPTOR* outs[1] = {&outDescriptor};
    CSimThreadRole configuration(kThreadConfiguration);
    return object->LockForProcess(1, ins, 1, outs);
  }
  HRESULT Unlock() {
    CSimThreadRole configuration(kThreadConfiguration);
    return object->UnlockForProcess();
  }
  // kBuffers buffers of a noise that goes on from buffer to buffer; the outputs one after another.
  std::vector<float> Process() {
    std::vector<float> all;
    for (size_t b = 0; b < kBuffers; ++b) {
      std::normal_distribution<float> normal(0.0f, 0.2f);
      for (float& x : input) x = normal(noise);
      const APO_CONNECTION_PROPERTY out = ProcessOnce(Apo(), input.data(), kFrames, BUFFER_VALID, output.data());
      EXPECT_EQ(out.u32ValidFrameCount, kFrames);
      all.insert(all.end(), output.begin(), output.end());
    }
    return all;
  }
  HRESULT Change(const PROPERTYKEY& key) {
    CSimThreadRole notification(kThreadNotification);
    return object->OnPropertyValueChanged(kRender, key);
  }

 private:
  IAudioProcessingObject* Apo() { return static_cast<IAudioProcessingObject*>(object); }

  CComObject<T>* object;
  IAudioMediaType* inType = nullptr;
  IAudioMediaType* outType = nullptr;
  APO_CONNECTION_DESCRIPTOR inDescriptor{}, outDescriptor{};
  std::vector<float> input, output;
  std::mt19937 noise{41};
};

using SysFxOutOfMemory = SysFxTest;

// --- Initialize ---

TEST_F(SysFxOutOfMemory, RenderLocalReadsTheDeviceIdsWithoutMemory) {
  // The headset's ids, markers in lower case: its row of the device table.
  DescribeEndpoint(kRender, u"USB\\vid_1b7e&pid_2707&mi_00\\7&1", kHeadphones);
  SimWaitForNotifications();
  CHere<CZarvoSysFxLFX> lfx;
  FailFrom(kHeap, 0, kEvery);
  const HRESULT hr = lfx.Initialize(kRender);
  FailNone();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(lfx.Object().EffectSupportFlags(), 0x2000u);
}

// Each of the program's heap allocations in Initialize fails in turn, then all of them: the object
// initialises, the decoder stays off and no speaker table is read without memory, and nothing taken
// on the way (the device, its id, the device-information set) is left behind.
TEST_F(SysFxOutOfMemory, RenderGlobalFindsItsSpeakerTableOrNoneAndKeepsNothing) {
  UseHalvexDouble()->bPlugged = 0;
  ASSERT_EQ(SimAddEndpoint(kSpeakers, eRender, u"Speakers"), S_OK);
  DescribeEndpoint(kSpeakers, nullptr, kSpeakersFormFactor, 48000, 6);
  ASSERT_EQ(SimSetEndpointDword(kSpeakers, true, PKEY_MatrixDecoder_Config, 0x80600730u), S_OK);
  SimAddDeviceInterface(KSCATEGORY_AUDIO, kInterfacePath, kDriverKey);
  SetDriverCapsDword(u"EQ_L_iItemCount", 1);
  SetDriverCapsDword(u"EQ_L_0_bEnable", 1);
  SimWaitForNotifications();
  // What the object took in Initialize, seen by the real-time thread after a buffer.
  const auto initialize = [](int64_t nFailAt, int64_t nFail, uint64_t* pnMade, tRenderGfxSettings* pTaken) {
    CHere<CZarvoSysFxGFX> gfx;
    const uint64_t before = Made(kHeap);
    FailFrom(kHeap, nFailAt, nFail);
    EXPECT_EQ(gfx.Initialize(kSpeakers), S_OK);
    FailNone();
    *pnMade = Made(kHeap) - before;
    EXPECT_EQ(SimHidOutstandingObjects(), 0u) << "a device-information set left open";
    gfx.Connect(6, 6);
    ASSERT_EQ(gfx.Lock(), S_OK);
    gfx.Process();
    *pTaken = gfx.Object().LiveSettings();
    EXPECT_EQ(gfx.Unlock(), S_OK);
  };
  uint64_t nMade = 0, nIgnored = 0;
  tRenderGfxSettings taken;
  initialize(0, 0, &nMade, &taken);
  EXPECT_EQ(taken.matrix.bEnable, 1);
  EXPECT_EQ(taken.bSpeakerEqPresent, 1);
  ASSERT_GT(nMade, 0u);
  for (uint64_t n = 0; n < nMade; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << nMade);
    initialize(static_cast<int64_t>(n), 1, &nIgnored, &taken);
  }
  initialize(0, kEvery, &nIgnored, &taken);
  EXPECT_EQ(taken.matrix.bEnable, 0);
  EXPECT_EQ(taken.bSpeakerEqPresent, 0);
  SimRemoveAllDeviceInterfaces();
}

// --- the render local lock ---

// What a failed allocation of the lock may turn off (its stage left out while its key still asks
// for it), and the key's value that turns it off for the run to compare with.
struct tFeature {
  const char* pszName;
  const PROPERTYKEY* pKey;
  DWORD dwOff;
  bool bChangeMakesIt;  // a change of its key makes it when the memory is there
};
const tFeature kFeatures[] = {
    {"up-mixer", &PKEY_Tyvorn_Config, 0, true},
    {"virtual speaker", &PKEY_SysFx_VirtualSpeaker, 0, true},
    {"band delays", &PKEY_SysFx_BandSetEnable, 0, false},
    {"equaliser", &PKEY_Eq_Bands0to2, 0x00141414u, false},
    {"pitch shifter", &PKEY_SysFx_PitchShift, 0x88000006u, false},  // the widener alone
};

// The outputs of one object's life: twelve buffers after the lock, twelve after a change of a
// feature's key made while memory runs out, twelve after the same change made with memory.
struct tRunOutputs {
  std::vector<float> afterLock, afterFailedChange, afterChange;
};

struct tLockSetup {
  const char* pszName;
  DWORD dwHalvexFlags;
  UINT32 nChannels;     // of the device, the input and the output
  unsigned features;    // the kFeatures it runs, by their bits
  tKeyValues keys;      // set over every stage's
};
const tLockSetup kLockSetups[] = {
    {"six channels, the up-mixer's", 0x440, 6, 0b11101, {}},
    // The bass redirection writes over the LFE the up-mixer derives: here that LFE is heard.
    {"six channels, the up-mixer's, no bass redirection", 0x440, 6, 0b11101, {{&PKEY_SysFx_Filter, 0}}},
    {"a virtual-speaker device, stereo", 0x448, 2, 0b11110, {}},
};

class RenderLocalLock : public SysFxTest {
 protected:
  void Prepare(const tLockSetup& setup) {
    // Hosted objects locked before the base lock (the main pass, 0x400's) and after it (0x40's).
    for (const CLSID* clsid : kHosted) RegisterOutside(*clsid);
    UseHalvexDouble()->dwFlags = setup.dwHalvexFlags;
    DescribeEndpoint(kRender, u"USB\\VID_1234&PID_0001\\1", kHeadphones, 48000, setup.nChannels);
    SetSetupKeys(setup);
    ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_HostLfxApo, 1), S_OK);
    SimWaitForNotifications();
  }
  void SetSetupKeys(const tLockSetup& setup) {
    SetKeys(kRender, EveryRenderLocalStage());
    SetKeys(kRender, setup.keys);
  }
  // The first lock's allocations of each kind with memory to spare.
  void CountLock(const tLockSetup& setup, uint64_t* pnMade) {
    CHere<CZarvoSysFxLFX> lfx;
    ASSERT_EQ(lfx.Initialize(kRender), S_OK);
    lfx.Connect(setup.nChannels, setup.nChannels);
    const uint64_t heap = Made(kHeap), realTime = Made(kRealTime);
    ASSERT_EQ(lfx.Lock(), S_OK);
    pnMade[kHeap] = Made(kHeap) - heap;
    pnMade[kRealTime] = Made(kRealTime) - realTime;
    ASSERT_EQ(lfx.Unlock(), S_OK);
  }
  // One object's life, the lock's allocation nFailAt of that kind failing (-1: none); the feature's
  // key changed twice after the lock, first with every allocation failing.
  tRunOutputs Run(const tLockSetup& setup, eMemory kind, int64_t nFailAt, const tFeature* pFeature, HRESULT* phrLock) {
    tRunOutputs outputs;
    CHere<CZarvoSysFxLFX> lfx;
    EXPECT_EQ(lfx.Initialize(kRender), S_OK);
    tTestApoCounts before[std::size(kHosted)];
    for (size_t i = 0; i < std::size(kHosted); ++i) before[i] = Counts(*kHosted[i]);
    lfx.Connect(setup.nChannels, setup.nChannels);
    if (nFailAt >= 0) FailFrom(kind, nFailAt, 1);
    *phrLock = lfx.Lock();
    FailNone();
    if (FAILED(*phrLock)) {
      // Undone: every hosted object the lock locked is unlocked again, and the object locks anew.
      for (size_t i = 0; i < std::size(kHosted); ++i) {
        const tTestApoCounts after = Counts(*kHosted[i]);
        EXPECT_EQ(after.nLock - before[i].nLock, after.nUnlock - before[i].nUnlock) << "hosted object " << i;
      }
      EXPECT_EQ(TakeViolations(), "");
      EXPECT_EQ(lfx.Lock(), S_OK);
    }
    outputs.afterLock = lfx.Process();
    if (pFeature != nullptr) {
      FailFrom(kHeap, 0, kEvery);
      FailFrom(kRealTime, 0, kEvery);
      lfx.Change(*pFeature->pKey);
      FailNone();
      outputs.afterFailedChange = lfx.Process();
      lfx.Change(*pFeature->pKey);
      outputs.afterChange = lfx.Process();
    }
    EXPECT_EQ(lfx.Unlock(), S_OK);
    return outputs;
  }

  static constexpr const CLSID* kHosted[] = {&CLSID_HOSTED_LFX_APO_4, &CLSID_HOSTED_LFX_APO_1, &CLSID_HOSTED_LFX_APO_2};
};

TEST_F(RenderLocalLock, EachAllocationFailsTheLockCleanlyOrTurnsAFeatureOff) {
  // What the failures turned off, by kFeatures' index; a failed lock last.
  bool seen[std::size(kFeatures) + 1] = {};
  for (const tLockSetup& setup : kLockSetups) {
    SCOPED_TRACE(setup.pszName);
    Prepare(setup);
    HRESULT hr = S_OK;
    // The runs to compare with: every feature on, and each feature's key off.
    const tRunOutputs whole = Run(setup, kHeap, -1, nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    tRunOutputs withoutFeature[std::size(kFeatures)];
    for (size_t f = 0; f < std::size(kFeatures); ++f) {
      if ((setup.features & 1u << f) == 0) continue;
      ASSERT_EQ(SimSetEndpointDword(kRender, true, *kFeatures[f].pKey, kFeatures[f].dwOff), S_OK);
      SimWaitForNotifications();
      withoutFeature[f] = Run(setup, kHeap, -1, &kFeatures[f], &hr);
      ASSERT_EQ(hr, S_OK);
      ASSERT_NE(withoutFeature[f].afterLock, whole.afterLock) << kFeatures[f].pszName << " changes nothing here";
      SetSetupKeys(setup);
      SimWaitForNotifications();
    }
    uint64_t nMade[2] = {};
    CountLock(setup, nMade);
    for (eMemory kind : {kHeap, kRealTime}) {
      for (uint64_t n = 0; n < nMade[kind]; ++n) {
        SCOPED_TRACE(testing::Message() << kMemoryNames[kind] << " allocation " << n << " of " << nMade[kind]);
        tRunOutputs failed = Run(setup, kind, static_cast<int64_t>(n), nullptr, &hr);
        if (FAILED(hr)) {
          EXPECT_EQ(hr, E_OUTOFMEMORY);
          EXPECT_EQ(failed.afterLock, whole.afterLock) << "the lock after a failed one";
          seen[std::size(kFeatures)] = true;
          continue;
        }
        ASSERT_EQ(hr, S_OK);
        // The feature that is off: the buffers are those of the run with its key off.
        const tFeature* feature = nullptr;
        for (size_t f = 0; f < std::size(kFeatures) && feature == nullptr; ++f) {
          if ((setup.features & 1u << f) != 0 && failed.afterLock == withoutFeature[f].afterLock) feature = &kFeatures[f];
        }
        ASSERT_NE(feature, nullptr) << "a lock without its memory that turned nothing off";
        seen[feature - kFeatures] = true;
        const tRunOutputs& expected = withoutFeature[feature - kFeatures];
        // The same life again, with the feature's key changed afterwards.
        failed = Run(setup, kind, static_cast<int64_t>(n), feature, &hr);
        EXPECT_EQ(failed.afterLock, expected.afterLock) << feature->pszName << " ran without its memory";
        EXPECT_EQ(failed.afterFailedChange, expected.afterFailedChange) << feature->pszName << " ran after a change";
        if (feature->bChangeMakesIt) {
          EXPECT_NE(failed.afterChange, expected.afterChange) << feature->pszName << " not made by a change with memory";
        } else {
          EXPECT_EQ(failed.afterChange, expected.afterChange) << feature->pszName << " ran before a lock made it";
        }
      }
    }
    for (const CLSID* clsid : kHosted) UnregisterOutside(*clsid);
  }
  for (size_t f = 0; f < std::size(kFeatures); ++f) EXPECT_TRUE(seen[f]) << "no failure turns off the " << kFeatures[f].pszName;
  EXPECT_TRUE(seen[std::size(kFeatures)]) << "no failure fails the lock";
}

// A feature one lock could not have its memory for is back at the next lock that has it: the
// buffers after an unlock and a lock with memory are those of an object whose lock never failed.
TEST_F(RenderLocalLock, AFeatureTurnedOffForLackOfMemoryIsBackAtALockWithMemory) {
  for (const tLockSetup& setup : kLockSetups) {
    SCOPED_TRACE(setup.pszName);
    Prepare(setup);
    // Twelve buffers after a second lock with memory; *phrFirst: the first lock's result.
    const auto relocked = [&](eMemory kind, int64_t nFailAt, HRESULT* phrFirst) {
      CHere<CZarvoSysFxLFX> lfx;
      EXPECT_EQ(lfx.Initialize(kRender), S_OK);
      lfx.Connect(setup.nChannels, setup.nChannels);
      if (nFailAt >= 0) FailFrom(kind, nFailAt, 1);
      *phrFirst = lfx.Lock();
      FailNone();
      if (SUCCEEDED(*phrFirst)) {
        EXPECT_EQ(lfx.Unlock(), S_OK);
      }
      EXPECT_EQ(lfx.Lock(), S_OK);
      const std::vector<float> buffers = lfx.Process();
      EXPECT_EQ(lfx.Unlock(), S_OK);
      return buffers;
    };
    HRESULT hr = S_OK;
    const std::vector<float> whole = relocked(kHeap, -1, &hr);
    uint64_t nMade[2] = {};
    CountLock(setup, nMade);
    // A first lock that succeeds without one of its allocations has turned a feature off (the lock
    // test above says which); the failed ones are held there too.
    size_t nTurnedOff = 0;
    for (eMemory kind : {kHeap, kRealTime}) {
      for (uint64_t n = 0; n < nMade[kind]; ++n) {
        SCOPED_TRACE(testing::Message() << kMemoryNames[kind] << " allocation " << n << " of " << nMade[kind]);
        const std::vector<float> buffers = relocked(kind, static_cast<int64_t>(n), &hr);
        if (hr != S_OK) continue;
        ++nTurnedOff;
        EXPECT_EQ(buffers, whole) << "the feature stays off after a lock that had its memory";
      }
    }
    for (const CLSID* clsid : kHosted) UnregisterOutside(*clsid);
    EXPECT_GT(nTurnedOff, 0u);
  }
}

}  // namespace
