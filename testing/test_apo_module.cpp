// The scriptable outside processing object: one module answering for every class id it is
// scripted for. It is as strict as a real object about the lock: LockForProcess while locked
// answers APOERR_APO_LOCKED, UnlockForProcess while unlocked APOERR_ALREADY_UNLOCKED, and each of
// those and every APOProcess while unlocked is a protocol violation, kept until taken. It also
// checks that configuration calls never come on the processing thread.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "testing/apo_query_interface.h"
#include "testing/test_doubles.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"

// C linkage and default visibility let a loader find each export by its plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Orders class ids by their raw bytes; the order has no meaning beyond giving the map a strict
// ordering.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// One entry per class id. Objects keep a pointer to it, which stays valid because map entries keep
// their address and no code here erases one.
struct tClass {
  tTestApoScript script{};
  std::string name;
  // Indexed by eCount.
  std::atomic<int32_t> counts[9]{};
  // Protocol violations by kind; a reset of the script and counts leaves them, only a take clears them.
  std::atomic<int32_t> violations[3]{};
};

struct tState {
  std::mutex lock;
  std::map<GUID, tClass, GuidLess> classes;
  std::string log;
};
// A function-local static, built on the first call, so the state exists no matter which export
// runs first.
tState& State() {
  static tState state;
  return state;
}

// The order must match the nine consecutive fields of tTestApoCounts, since TestApoCounts copies
// them by index.
enum eCount { kCreated, kDestroyed, kInitialize, kLock, kUnlock, kProcess, kFormat, kUnlocked, kWrongThread };
// Indexes both tClass::violations and kViolationText.
enum eViolation { kLockWhileLocked, kUnlockWhileUnlocked, kProcessWhileUnlocked };
const char* const kViolationText[] = {"LockForProcess while locked", "UnlockForProcess while unlocked",
                                      "APOProcess while unlocked"};

class CTestApo final : public IAudioProcessingObject, public IAudioProcessingObjectRT, public IAudioProcessingObjectConfiguration {
 public:
  explicit CTestApo(tClass* pOwner) : owner(pOwner) { ++owner->counts[kCreated]; }
  ~CTestApo() { ++owner->counts[kDestroyed]; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return QueryApoInterface(this, riid, ppv); }
  // refs starts at 0, so the creator's AddRef gives the first reference, and the Release that
  // reaches 0 deletes the object.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Reset() override { return S_OK; }
  HRESULT GetLatency(HNSTIME* p) override { return *p = 0, S_OK; }
  HRESULT GetRegistrationProperties(APO_REG_PROPERTIES**) override { return E_NOTIMPL; }
  HRESULT Initialize(UINT32 cb, BYTE* pData) override {
    Configuration("Initialize", kInitialize);
    // The call is counted and logged before its arguments are checked, so a refused Initialize
    // still shows in the log.
    if (cb != sizeof(APOInitSystemEffects) || pData == nullptr) return E_INVALIDARG;
    return owner->script.hrInitialize;
  }
  HRESULT IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* pRequested, IAudioMediaType** ppSupported) override {
    Configuration("Format", kFormat);
    if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
    *ppSupported = nullptr;
    // Only S_OK hands the request back, with a reference added for the caller; any other scripted
    // answer leaves *ppSupported null.
    if (owner->script.hrFormat == S_OK) {
      pRequested->AddRef();
      *ppSupported = pRequested;
    }
    return owner->script.hrFormat;
  }
  HRESULT IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType*, IAudioMediaType**) override { return E_NOTIMPL; }
  HRESULT GetInputChannelCount(UINT32*) override { return E_NOTIMPL; }

  // Takes no lock and writes no log, touching only atomics and the buffers, unlike the
  // configuration calls.
  void APOProcess(UINT32, APO_CONNECTION_PROPERTY** ppIn, UINT32 nOut, APO_CONNECTION_PROPERTY** ppOut) override {
    ++owner->counts[kProcess];
    if (!locked.load()) {
      ++owner->counts[kUnlocked];
      ++owner->violations[kProcessWhileUnlocked];
    }
    // configurationThread holds the first thread a configuration call came on. Before any
    // configuration call it is the empty id, which matches no running thread.
    if (std::this_thread::get_id() == configurationThread.load()) ++owner->counts[kWrongThread];
    // With no output connection, the call is only counted.
    if (nOut < 1) return;
    const auto* in = reinterpret_cast<const float*>(ppIn[0]->pBuffer);
    auto* out = reinterpret_cast<float*>(ppOut[0]->pBuffer);
    // Samples, not frames: 480 valid frames at the locked 2 channels give 960 floats. Before any
    // lock, channels is 2.
    const size_t n = static_cast<size_t>(ppIn[0]->u32ValidFrameCount) * channels;
    switch (owner->script.output) {
      case tTestApoScript::kAddMark:
        for (size_t i = 0; i < n; ++i) out[i] = in[i] + owner->script.fMark;
        break;
      case tTestApoScript::kWriteGarbage:
        // Even indexes get 1e30 and odd ones NaN.
        for (size_t i = 0; i < n; ++i) out[i] = i % 2 ? __builtin_nanf("") : 1e30f;
        break;
      case tTestApoScript::kWriteNothing:
        // Returns before the output's frame count and flags are set, so they keep what the host
        // gave.
        return;
    }
    ppOut[0]->u32ValidFrameCount = ppIn[0]->u32ValidFrameCount;
    ppOut[0]->u32BufferFlags = ppIn[0]->u32BufferFlags;
  }
  UINT32 CalcInputFrames(UINT32 n) override { return n; }
  UINT32 CalcOutputFrames(UINT32 n) override { return n; }

  HRESULT LockForProcess(UINT32, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut, APO_CONNECTION_DESCRIPTOR** ppOut) override {
    Configuration("Lock", kLock);
    // A second lock is refused before the script is consulted, and the refusal is counted as a
    // violation.
    if (locked.load()) {
      ++owner->violations[kLockWhileLocked];
      return APOERR_APO_LOCKED;
    }
    // A scripted failure leaves the object unlocked.
    if (FAILED(owner->script.hrLock)) return owner->script.hrLock;
    // A 6-channel input to a 2-channel output is processed at 2 channels a frame. With no output,
    // the input's count is taken.
    UNCOMPRESSEDAUDIOFORMAT in{}, out{};
    ppIn[0]->pFormat->GetUncompressedAudioFormat(&in);
    if (nOut > 0) ppOut[0]->pFormat->GetUncompressedAudioFormat(&out);
    // Marks in place (the host's output as input and output) keep the output's layout.
    channels = in.dwSamplesPerFrame < out.dwSamplesPerFrame || nOut == 0 ? in.dwSamplesPerFrame : out.dwSamplesPerFrame;
    // Locked only after every earlier step passed. The returned hrLock can still be a success code
    // other than S_OK.
    locked = true;
    return owner->script.hrLock;
  }
  HRESULT UnlockForProcess() override {
    Configuration("Unlock", kUnlock);
    // exchange tests and clears the flag in one step.
    if (!locked.exchange(false)) {
      ++owner->violations[kUnlockWhileUnlocked];
      return APOERR_ALREADY_UNLOCKED;
    }
    return owner->script.hrUnlock;
  }

 private:
  // Counts the call, claims the configuration thread on first use, and appends "name:call" to the
  // shared log under the state lock.
  void Configuration(const char* call, eCount count) {
    ++owner->counts[count];
    std::thread::id none{};
    // Sets the id only while it is still empty, so the first configuration thread stays for the
    // object's life.
    configurationThread.compare_exchange_strong(none, std::this_thread::get_id());
    std::lock_guard<std::mutex> guard(State().lock);
    State().log += owner->name + ":" + call + "\n";
  }

  tClass* owner;
  std::atomic<ULONG> refs{0};
  std::atomic<bool> locked{false};
  UINT32 channels = 2;
  std::atomic<std::thread::id> configurationThread{};
};

class CTestFactory final : public CComSingleInterface<IClassFactory> {
 public:
  explicit CTestFactory(tClass* pOwner) : CComSingleInterface(IID_IClassFactory), owner(pOwner) {}
  // The AddRef before QueryInterface lets the following Release delete the object when the query
  // fails. On success, the interface handed out holds the only reference.
  HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
    if (pOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* apo = new CTestApo(owner);
    apo->AddRef();
    HRESULT hr = apo->QueryInterface(riid, ppv);
    apo->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  tClass* owner;
};

}  // namespace

// Only class ids already named, scripted or counted have an entry; any other id gets
// CLASS_E_CLASSNOTAVAILABLE. The lookup holds the lock, but the factory is made after it is
// released.
EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  tClass* owner;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto found = State().classes.find(rclsid);
    if (found == State().classes.end()) return CLASS_E_CLASSNOTAVAILABLE;
    owner = &found->second;
  }
  auto* factory = new CTestFactory(owner);
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// S_FALSE tells COM the module may not be unloaded.
EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

// Restores every known class to the default script and zero counts, and empties the log. Names,
// class entries and violations stay.
EXPORT void TestApoReset() {
  std::lock_guard<std::mutex> guard(State().lock);
  for (auto& [clsid, owner] : State().classes) {
    owner.script = tTestApoScript{};
    for (auto& c : owner.counts) c = 0;
  }
  State().log.clear();
}

EXPORT void TestApoName(const CLSID* pClsid, const char* pszName) {
  std::lock_guard<std::mutex> guard(State().lock);
  // operator[] creates the entry when it is absent, which makes the module answer for that class
  // id from then on.
  State().classes[*pClsid].name = pszName;
}

EXPORT void TestApoScript(const CLSID* pClsid, const tTestApoScript* pScript) {
  std::lock_guard<std::mutex> guard(State().lock);
  // Also creates the entry, as in TestApoName.
  State().classes[*pClsid].script = *pScript;
}

EXPORT void TestApoCounts(const CLSID* pClsid, tTestApoCounts* pCounts) {
  std::lock_guard<std::mutex> guard(State().lock);
  // Reading counts for an unknown id creates its entry too, with zero counts.
  tClass& owner = State().classes[*pClsid];
  // Treats the nine int32 fields from nCreated on as an array in eCount order.
  int32_t* fields = &pCounts->nCreated;
  for (int i = 0; i < 9; ++i) fields[i] = owner.counts[i].load();
}

EXPORT size_t TestApoLog(char* pText, size_t cbText) {
  std::lock_guard<std::mutex> guard(State().lock);
  // Copies at most cbText - 1 bytes plus a terminator, then empties the whole log. A 100-byte log
  // with cbText 64 yields 63 bytes, and the rest is lost.
  size_t n = State().log.size() < cbText - 1 ? State().log.size() : cbText - 1;
  std::memcpy(pText, State().log.data(), n);
  pText[n] = 0;
  State().log.clear();
  return n;
}

// The protocol violations since the last take, one "name: what xN" line per kind, and clears them.
EXPORT size_t TestApoTakeViolations(char* pText, size_t cbText) {
  std::lock_guard<std::mutex> guard(State().lock);
  std::string text;
  for (auto& [clsid, owner] : State().classes) {
    for (int i = 0; i < 3; ++i) {
      // exchange(0) reads and clears each count in one step.
      const int32_t n = owner.violations[i].exchange(0);
      if (n != 0) text += owner.name + ": " + kViolationText[i] + " x" + std::to_string(n) + "\n";
    }
  }
  // Truncated like the log; the counts are already cleared, so any text cut off is lost.
  size_t n = text.size() < cbText - 1 ? text.size() : cbText - 1;
  std::memcpy(pText, text.data(), n);
  pText[n] = 0;
  return n;
}
