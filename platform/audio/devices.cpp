// The simulated endpoints with their two property stores, the device enumerator and the
// policy-configuration objects of Windows Vista and 7.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/audio/device_system.h"
#include "platform/audio/policy_config.h"
#include "platform/audio/sim.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/version.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"

const CLSID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const IID IID_IMMDeviceCollection = {0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
const IID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
const CLSID CLSID_PolicyConfigVista = {0x294935CE, 0xF637, 0x4E7C, {0xA4, 0x1B, 0xAB, 0x25, 0x54, 0x60, 0xB8, 0x62}};
const IID IID_IAudioPolicyConfigVista = {0x568B9108, 0x44BF, 0x40B4, {0x90, 0x06, 0x86, 0xAF, 0xE5, 0xB5, 0xA6, 0x20}};
const CLSID CLSID_PolicyConfigWin7 = {0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
const IID IID_IAudioPolicyConfigWin7 = {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};
const IID IID_IMMEndpointFxStoreVista = {0x84087C38, 0x1B58, 0x422B, {0xBF, 0x7E, 0x55, 0xD2, 0xE3, 0x36, 0x41, 0x99}};
const IID IID_IMMEndpointFxStoreWin7 = {0xED899CBB, 0x5613, 0x4541, {0xA7, 0x8F, 0x66, 0x30, 0x2F, 0x0C, 0xE2, 0x11}};

#define ENDPOINT_KEY(name, pid) \
  const PROPERTYKEY name = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, pid}
ENDPOINT_KEY(PKEY_AudioEndpoint_FormFactor, 0);
ENDPOINT_KEY(PKEY_AudioEndpoint_PhysicalSpeakers, 3);
ENDPOINT_KEY(PKEY_AudioEndpoint_Disable_SysFx, 5);
ENDPOINT_KEY(PKEY_AudioEndpoint_FullRangeSpeakers, 6);
#undef ENDPOINT_KEY
const PROPERTYKEY PKEY_AudioEngine_DeviceFormat = {{0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};
const PROPERTYKEY PKEY_Device_FriendlyName = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
const PROPERTYKEY PKEY_Endpoint_DeviceInstancePath = {{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};

namespace {

// One simulated endpoint, held through shared pointers by the table, by every device and
// effects-store object made for it, and by collections, so removing it from the table does not
// free it while any of those still refers to it.
struct tEndpoint {
  std::u16string id;
  EDataFlow flow;
  DWORD dwState = DEVICE_STATE_ACTIVE;
  CSimPropertyStore* pStore = nullptr;  // null only while an endpoint that could not be made goes
  CSimPropertyStore* pFxStore = nullptr;
  // Each endpoint gets its own volume state; every volume interface activated on the endpoint is
  // handed this same pointer, so they all see one set of levels.
  std::shared_ptr<tSimEndpointVolume> volume = std::make_shared<tSimEndpointVolume>();
  // Releasing through SafeRelease lets a half-made endpoint, whose stores are still null, be
  // destroyed without touching them.
  ~tEndpoint() {
    SafeRelease(&pStore);
    SafeRelease(&pFxStore);
  }
};

struct tDeviceTable {
  std::mutex lock;
  std::vector<std::shared_ptr<tEndpoint>> endpoints;  // the first active one of a flow is its default
};
tDeviceTable& Devices() {
  static CLasting<tDeviceTable> table;
  return *table;
}

// The calls into the undocumented objects' slots, the latest ones, and the injected write failures.
// The record is a fixed ring, so recording a call allocates nothing and cannot fail it.
struct tSystemCall {
  const char* pszObject;  // a literal
  int slot;
};
// Besides the call ring, holds the injected policy-config write failures: nWritesBeforeFailure
// writes pass, then the next nFailures writes fail.
struct tSystemCalls {
  static constexpr size_t kKept = 4096;
  std::mutex lock;
  tSystemCall ring[kKept];
  size_t nFirst = 0;
  size_t nCount = 0;
  int nWritesBeforeFailure = 0;
  int nFailures = 0;
};
tSystemCalls& SystemCalls() {
  static CLasting<tSystemCalls> calls;
  return *calls;
}

// The slot index is nFirst plus nCount, modulo kKept; once the ring is full that index equals
// nFirst, so the oldest entry is overwritten and nFirst moves one on.
void RecordSystemCall(const char* pszObject, int slot) {
  tSystemCalls& s = SystemCalls();
  std::lock_guard<std::mutex> guard(s.lock);
  s.ring[(s.nFirst + s.nCount) % tSystemCalls::kKept] = {pszObject, slot};
  if (s.nCount < tSystemCalls::kKept) {
    ++s.nCount;
  } else {
    s.nFirst = (s.nFirst + 1) % tSystemCalls::kKept;
  }
}

// With nWritesBeforeFailure 2 and nFailures 1, the first two calls return false, the third returns
// true, and every later call returns false again.
bool TakeWriteFailure() {
  std::lock_guard<std::mutex> guard(SystemCalls().lock);
  tSystemCalls& s = SystemCalls();
  if (s.nFailures == 0) return false;
  if (s.nWritesBeforeFailure > 0) {
    --s.nWritesBeforeFailure;
    return false;
  }
  --s.nFailures;
  return true;
}

// True for version 6.1 and above, which is Windows 7 onwards; a failing GetVersionExW counts as
// earlier than Windows 7.
bool IsWindows7OrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) &&
         (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion > 0));
}

// Ids are matched without regard to case, so a second endpoint whose id differs only in case is
// refused by SimAddEndpoint. The lock is held only for the search; the returned pointer keeps the
// endpoint alive after it.
std::shared_ptr<tEndpoint> FindEndpoint(LPCWSTR pwstrId) {
  if (pwstrId == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(Devices().lock);
  for (const auto& endpoint : Devices().endpoints) {
    if (WideCompareNoCase(endpoint->id.c_str(), pwstrId) == 0) return endpoint;
  }
  return nullptr;
}

// The endpoint object's effects-store interface of one Windows version.
class CSimEndpointFxStore final : public CComSingleInterface<IMMEndpointFxStore> {
 public:
  // pszName is stored, not copied, so it must outlive the object; callers pass literals.
  CSimEndpointFxStore(std::shared_ptr<tEndpoint> e, const IID& iid, const char* pszName)
      : CComSingleInterface(iid), endpoint(std::move(e)), pszObject(pszName) {}
  HRESULT Reserved3() override {
    RecordSystemCall(pszObject, 3);
    return E_NOTIMPL;
  }
  HRESULT Reserved4() override {
    RecordSystemCall(pszObject, 4);
    return E_NOTIMPL;
  }
  HRESULT OpenFxPropertyStore(DWORD, IPropertyStore** ppStore) override {
    RecordSystemCall(pszObject, 5);
    if (ppStore == nullptr) return E_POINTER;
    endpoint->pFxStore->AddRef();
    *ppStore = endpoint->pFxStore;
    return S_OK;
  }

 private:
  std::shared_ptr<tEndpoint> endpoint;
  const char* pszObject;
};

class CSimDevice final : public CComSingleInterface<IMMDevice> {
 public:
  // Each device object refers to the endpoint itself, not to a copy of its state, so changes made
  // elsewhere to the endpoint show through it.
  explicit CSimDevice(std::shared_ptr<tEndpoint> e) : CComSingleInterface(IID_IMMDevice), endpoint(std::move(e)) {}
  // The effects-store interface of the running version only, as a separate object.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // Both versions' effects-store ids are handled here and never reach the base QueryInterface;
    // any other id goes to the base.
    if (ppv != nullptr && (riid == IID_IMMEndpointFxStoreVista || riid == IID_IMMEndpointFxStoreWin7)) {
      const bool bWin7 = IsWindows7OrLater();
      // Asking for the other version's id gets E_NOINTERFACE, as a device of the running version
      // would answer.
      if (riid != (bWin7 ? IID_IMMEndpointFxStoreWin7 : IID_IMMEndpointFxStoreVista)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // A new effects-store object is made for every request, and its first reference is the one
      // handed out. When memory runs out, *ppv ends up null and E_OUTOFMEMORY is returned.
      auto* store = new (std::nothrow) CSimEndpointFxStore(endpoint, riid, bWin7 ? "EndpointFxStoreWin7" : "EndpointFxStoreVista");
      *ppv = static_cast<IMMEndpointFxStore*>(store);
      return store != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return CComSingleInterface::QueryInterface(riid, ppv);
  }
  // Only the endpoint-volume interface can be activated, only in process and only without
  // activation parameters.
  HRESULT Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams, void** ppInterface) override {
    if (ppInterface == nullptr) return E_POINTER;
    *ppInterface = nullptr;
    if (iid != IID_IAudioEndpointVolume) return E_NOINTERFACE;
    if ((dwClsCtx & CLSCTX_INPROC_SERVER) == 0 || pActivationParams != nullptr) return E_INVALIDARG;
    *ppInterface = NewSimEndpointVolume(endpoint->volume);
    return *ppInterface != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT OpenPropertyStore(DWORD, IPropertyStore** ppProperties) override {
    if (ppProperties == nullptr) return E_POINTER;
    endpoint->pStore->AddRef();
    *ppProperties = endpoint->pStore;
    return S_OK;
  }
  // The copy includes the terminator and comes from CoTaskMemAlloc, so the caller frees it with
  // CoTaskMemFree. An id of 3 characters takes 4 * sizeof(WCHAR) bytes.
  HRESULT GetId(LPWSTR* ppstrId) override {
    if (ppstrId == nullptr) return E_POINTER;
    size_t cb = (endpoint->id.size() + 1) * sizeof(WCHAR);
    *ppstrId = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (*ppstrId == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*ppstrId, endpoint->id.c_str(), cb);
    return S_OK;
  }
  HRESULT GetState(DWORD* pdwState) override {
    if (pdwState == nullptr) return E_POINTER;
    *pdwState = endpoint->dwState;
    return S_OK;
  }

 private:
  std::shared_ptr<tEndpoint> endpoint;
};

HRESULT NewDevice(const std::shared_ptr<tEndpoint>& endpoint, IMMDevice** ppDevice) {
  *ppDevice = new (std::nothrow) CSimDevice(endpoint);
  return *ppDevice != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A snapshot taken when it is made: endpoints added or removed later do not change its count or
// items.
class CSimDeviceCollection final : public CComSingleInterface<IMMDeviceCollection> {
 public:
  explicit CSimDeviceCollection(std::vector<std::shared_ptr<tEndpoint>> e)
      : CComSingleInterface(IID_IMMDeviceCollection), endpoints(std::move(e)) {}
  HRESULT GetCount(UINT* pcDevices) override {
    if (pcDevices == nullptr) return E_POINTER;
    *pcDevices = static_cast<UINT>(endpoints.size());
    return S_OK;
  }
  // Each call makes a new device object for the item, so two calls for one index give two distinct
  // objects.
  HRESULT Item(UINT nDevice, IMMDevice** ppDevice) override {
    if (ppDevice == nullptr) return E_POINTER;
    *ppDevice = nullptr;
    if (nDevice >= endpoints.size()) return E_INVALIDARG;
    return NewDevice(endpoints[nDevice], ppDevice);
  }

 private:
  std::vector<std::shared_ptr<tEndpoint>> endpoints;
};

bool MatchesFlow(const tEndpoint& e, EDataFlow flow) { return flow == eAll || e.flow == flow; }

// Failures a test asked for: registrations, then unregistrations.
namespace {
std::atomic<int> g_nFailRegistrations{0};
std::atomic<int> g_nFailUnregistrations{0};
}  // namespace
// Takes one pending failure from the chosen counter. The compare-exchange loop decrements only
// while the value is positive, and a failed exchange reloads n. A true result means this call used
// up a failure.
static bool TakeNotificationFailure(bool bUnregister) {
  std::atomic<int>& count = bUnregister ? g_nFailUnregistrations : g_nFailRegistrations;
  int n = count.load();
  while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

// Registered as the system's device-enumerator class; it reads the shared device table on each
// call.
class CSimDeviceEnumerator final : public CComSingleInterface<IMMDeviceEnumerator> {
 public:
  CSimDeviceEnumerator() : CComSingleInterface(IID_IMMDeviceEnumerator) {}
  HRESULT EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask, IMMDeviceCollection** ppDevices) override {
    if (ppDevices == nullptr) return E_POINTER;
    *ppDevices = nullptr;
    // Flows outside render through all are refused, and so is a state mask with any bit outside
    // DEVICE_STATEMASK_ALL.
    if (dataFlow < eRender || dataFlow > eAll || (dwStateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
    // The table is copied under its lock, and the collection is built after the lock is released.
    // Allocations that run out become E_OUTOFMEMORY rather than escaping.
    return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
      std::vector<std::shared_ptr<tEndpoint>> chosen;
      {
        std::lock_guard<std::mutex> guard(Devices().lock);
        for (const auto& e : Devices().endpoints) {
          if (MatchesFlow(*e, dataFlow) && (e->dwState & dwStateMask) != 0) chosen.push_back(e);
        }
      }
      *ppDevices = new CSimDeviceCollection(std::move(chosen));
      return S_OK;
    });
  }
  // The role is only range-checked: every role gets the same endpoint, the first one in table
  // order of that flow whose state is exactly active.
  HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) override {
    if (ppEndpoint == nullptr) return E_POINTER;
    *ppEndpoint = nullptr;
    if ((dataFlow != eRender && dataFlow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(Devices().lock);
    for (const auto& e : Devices().endpoints) {
      if (e->flow == dataFlow && e->dwState == DEVICE_STATE_ACTIVE) return NewDevice(e, ppEndpoint);
    }
    return E_NOTFOUND;
  }
  // A null id or a null out pointer gives E_POINTER; an id matching no endpoint gives E_NOTFOUND.
  HRESULT GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override {
    if (pwstrId == nullptr || ppDevice == nullptr) return E_POINTER;
    *ppDevice = nullptr;
    auto endpoint = FindEndpoint(pwstrId);
    if (endpoint == nullptr) return E_NOTFOUND;
    return NewDevice(endpoint, ppDevice);
  }
  // An injected failure is taken before registering, so the client is left unregistered and E_FAIL
  // is returned.
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
    if (pClient == nullptr) return E_POINTER;
    if (TakeNotificationFailure(false)) return E_FAIL;
    return RegisterNotificationClient(pClient);
  }
  // A client that was never registered gives E_NOTFOUND.
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
    if (pClient == nullptr) return E_POINTER;
    if (TakeNotificationFailure(true)) return E_FAIL;
    return UnregisterNotificationClient(pClient) ? S_OK : E_NOTFOUND;
  }
};

// What both versions' objects do; each records the slot it was called through.
struct tPolicyConfigCore {
  // The blob points at the caller's format and is not copied here; it is SetProperty that goes on
  // to the store. Writing the format goes through SetProperty, so it can use up an injected write
  // failure.
  static HRESULT SetFormat(LPCWSTR pszDeviceName, WAVEFORMATEX* pEndpointFormat) {
    if (pEndpointFormat == nullptr) return E_POINTER;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BLOB;
    // The blob covers the header plus cbSize extra bytes; a format with cbSize 22 gives 18 + 22 =
    // 40 bytes.
    value.blob.cbSize = static_cast<ULONG>(sizeof(WAVEFORMATEX) + pEndpointFormat->cbSize);
    value.blob.pBlobData = reinterpret_cast<BYTE*>(pEndpointFormat);
    return SetProperty(pszDeviceName, FALSE, &PKEY_AudioEngine_DeviceFormat, &value);
  }
  static HRESULT GetProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) {
    if (pKey == nullptr || pValue == nullptr) return E_POINTER;
    auto endpoint = FindEndpoint(pszDeviceName);
    if (endpoint == nullptr) return E_NOTFOUND;
    return (bFxStore ? endpoint->pFxStore : endpoint->pStore)->GetValue(*pKey, pValue);
  }
  // The injected failure is taken only after the device is found, so a write to an unknown device
  // leaves the pending failures untouched.
  static HRESULT SetProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) {
    if (pKey == nullptr || pValue == nullptr) return E_POINTER;
    auto endpoint = FindEndpoint(pszDeviceName);
    if (endpoint == nullptr) return E_NOTFOUND;
    // Only writes made through the policy-config objects can be failed this way;
    // SimSetEndpointValue writes to the store directly.
    if (TakeWriteFailure()) return E_FAIL;
    return (bFxStore ? endpoint->pFxStore : endpoint->pStore)->SetValue(*pKey, *pValue);
  }
};

// One version's object: the methods both versions have, each recording its slot, which lies
// kShift further on from SetEndpointFormat (slot 5 on Vista) onwards.
template <class I, DWORD kShift>
class CSimPolicyConfig : public CComSingleInterface<I> {
 public:
  // pszName is kept, not copied, so it must be a literal or otherwise outlive the object.
  CSimPolicyConfig(const IID& iid, const char* pszName) : CComSingleInterface<I>(iid), pszObject(pszName) {}
  HRESULT GetMixFormat(LPCWSTR, WAVEFORMATEX**) override { return Record(3), E_NOTIMPL; }
  HRESULT GetDeviceFormat(LPCWSTR, BOOL, WAVEFORMATEX**) override { return Record(4), E_NOTIMPL; }
  HRESULT SetEndpointFormat(LPCWSTR pszDeviceName, WAVEFORMATEX* pEndpointFormat, WAVEFORMATEX*) override {
    // The comma operator records the slot first, then returns the call's result. With kShift 0
    // this is slot 5 and SetEndpointVisibility is 13; with kShift 1 they are 6 and 14.
    return Record(5 + kShift), tPolicyConfigCore::SetFormat(pszDeviceName, pEndpointFormat);
  }
  HRESULT GetProcessingPeriod(LPCWSTR, BOOL, LONGLONG*, LONGLONG*) override { return Record(6 + kShift), E_NOTIMPL; }
  HRESULT SetProcessingPeriod(LPCWSTR, LONGLONG*) override { return Record(7 + kShift), E_NOTIMPL; }
  HRESULT GetShareMode(LPCWSTR, void*) override { return Record(8 + kShift), E_NOTIMPL; }
  HRESULT SetShareMode(LPCWSTR, void*) override { return Record(9 + kShift), E_NOTIMPL; }
  HRESULT GetEndpointProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) override {
    return Record(10 + kShift), tPolicyConfigCore::GetProperty(pszDeviceName, bFxStore, pKey, pValue);
  }
  HRESULT SetEndpointProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) override {
    return Record(11 + kShift), tPolicyConfigCore::SetProperty(pszDeviceName, bFxStore, pKey, pValue);
  }
  HRESULT SetDefaultEndpoint(LPCWSTR, ERole) override { return Record(12 + kShift), E_NOTIMPL; }
  HRESULT SetEndpointVisibility(LPCWSTR, BOOL) override { return Record(13 + kShift), E_NOTIMPL; }

 protected:
  void Record(DWORD slot) const { RecordSystemCall(pszObject, static_cast<int>(slot)); }

 private:
  const char* pszObject;
};

class CSimPolicyConfigVista final : public CSimPolicyConfig<IAudioPolicyConfig, 0> {
 public:
  CSimPolicyConfigVista() : CSimPolicyConfig(IID_IAudioPolicyConfigVista, "PolicyConfigVista") {}
};

// The Windows 7 object puts ResetDeviceFormat in slot 5, which is why its later methods lie one
// slot further on.
class CSimPolicyConfigWin7 final : public CSimPolicyConfig<IAudioPolicyConfigWin7, 1> {
 public:
  CSimPolicyConfigWin7() : CSimPolicyConfig(IID_IAudioPolicyConfigWin7, "PolicyConfigWin7") {}
  HRESULT ResetDeviceFormat(LPCWSTR) override { return Record(5), E_NOTIMPL; }
};

// The QueryInterface adds the caller's reference, and the Release then drops the one from
// construction. So on success the caller holds the only reference, and on failure the object goes.
template <class T>
HRESULT CreateSystemObject(REFIID riid, void** ppv) {
  T* object = new (std::nothrow) T;
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// The system's classes exist from the moment the layer is loaded.
struct tRegisterSystemClasses {
  // Runs during static initialisation, so the classes can be created before any code in the layer
  // asks for them.
  tRegisterSystemClasses() {
    CoRegisterSystemClass(CLSID_MMDeviceEnumerator, CreateSystemObject<CSimDeviceEnumerator>);
    CoRegisterSystemClass(CLSID_PolicyConfigVista, CreateSystemObject<CSimPolicyConfigVista>);
    CoRegisterSystemClass(CLSID_PolicyConfigWin7, CreateSystemObject<CSimPolicyConfigWin7>);
  }
} g_registerSystemClasses;

}  // namespace

// Only render or capture endpoints can be added; an id already present, in any case, is refused
// with E_INVALIDARG.
HRESULT SimAddEndpoint(LPCWSTR pszId, EDataFlow flow, LPCWSTR pszFriendlyName) {
  if (pszId == nullptr || (flow != eRender && flow != eCapture)) return E_INVALIDARG;
  if (FindEndpoint(pszId) != nullptr) return E_INVALIDARG;
  // Memory that runs out leaves no endpoint: it is made whole, with room in the table, before
  // its name is written (which notifies) and it joins the table.
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    auto endpoint = std::make_shared<tEndpoint>();
    endpoint->id = pszId;
    endpoint->flow = flow;
    endpoint->pStore = new CSimPropertyStore(endpoint->id);
    endpoint->pFxStore = new CSimPropertyStore(endpoint->id);
    {
      std::lock_guard<std::mutex> guard(Devices().lock);
      // Reserving room now means the push_back below cannot allocate, so no failure can come after
      // the name has been written and reported.
      Devices().endpoints.reserve(Devices().endpoints.size() + 1);
    }
    if (pszFriendlyName != nullptr) {
      PROPVARIANT name;
      PropVariantInit(&name);
      name.vt = VT_LPWSTR;
      name.pwszVal = const_cast<LPWSTR>(pszFriendlyName);
      // When the name write fails, its result is returned and the unfinished endpoint is dropped,
      // releasing both of its stores.
      if (HRESULT hr = endpoint->pStore->SetValue(PKEY_Device_FriendlyName, name); FAILED(hr)) return hr;
    }
    std::lock_guard<std::mutex> guard(Devices().lock);
    Devices().endpoints.push_back(endpoint);
    return S_OK;
  });
}

// The table is emptied under its lock. The guard is destroyed before the vector, so the removed
// endpoints are released after the lock is dropped, and each one goes only once nothing else holds
// it.
void SimRemoveAllEndpoints() {
  std::vector<std::shared_ptr<tEndpoint>> gone;
  std::lock_guard<std::mutex> guard(Devices().lock);
  gone.swap(Devices().endpoints);
}

// Returns an added reference, which the caller must Release; null when no endpoint has the id.
IPropertyStore* SimEndpointStore(LPCWSTR pszId, bool bFxStore) {
  auto endpoint = FindEndpoint(pszId);
  if (endpoint == nullptr) return nullptr;
  CSimPropertyStore* store = bFxStore ? endpoint->pFxStore : endpoint->pStore;
  store->AddRef();
  return store;
}

// Gives true only for a VT_UI4 value; otherwise *pValue is left unchanged and false is returned.
bool SimGetEndpointDword(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, DWORD* pValue) {
  IPropertyStore* store = SimEndpointStore(pszId, bFxStore);
  if (store == nullptr) return false;
  PROPVARIANT v;
  HRESULT hr = store->GetValue(key, &v);
  store->Release();
  const bool bUi4 = SUCCEEDED(hr) && v.vt == VT_UI4;
  if (bUi4) *pValue = v.ulVal;
  PropVariantClear(&v);
  return bUi4;
}

// Ids that match no endpoint are left out, so the collection can have fewer items than nIds, and
// none at all.
IMMDeviceCollection* SimEndpointCollection(const LPCWSTR* ppszIds, size_t nIds) {
  std::vector<std::shared_ptr<tEndpoint>> chosen;
  for (size_t i = 0; i < nIds; ++i) {
    auto endpoint = FindEndpoint(ppszIds[i]);
    if (endpoint != nullptr) chosen.push_back(endpoint);
  }
  return new CSimDeviceCollection(std::move(chosen));
}

// Returns the recorded calls oldest first, each as "object:slot", then empties the ring. Calls
// beyond the last 4096 were already overwritten.
std::vector<std::string> SimTakeSystemInterfaceCalls() {
  tSystemCalls& s = SystemCalls();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<std::string> taken;
  for (size_t i = 0; i < s.nCount; ++i) {
    const tSystemCall& call = s.ring[(s.nFirst + i) % tSystemCalls::kKept];
    taken.push_back(std::string(call.pszObject) + ":" + std::to_string(call.slot));
  }
  s.nFirst = s.nCount = 0;
  return taken;
}

// Replaces any earlier setting. For example, (0, 1) fails the next write only.
void SimFailEndpointPropertyWrites(int afterCount, int count) {
  std::lock_guard<std::mutex> guard(SystemCalls().lock);
  SystemCalls().nWritesBeforeFailure = afterCount;
  SystemCalls().nFailures = count;
}

// The range test is written so that NaN fails it too. The master is set through SetMaster, which
// scales every channel and keeps the balance.
HRESULT SimSetEndpointVolume(LPCWSTR pszId, float fMaster) {
  auto endpoint = FindEndpoint(pszId);
  if (endpoint == nullptr || !(fMaster >= 0.0f && fMaster <= 1.0f)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(endpoint->volume->lock);
  endpoint->volume->SetMaster(fMaster);
  return S_OK;
}

// Every level is checked before any is stored, so a bad level leaves the volume unchanged. The
// whole list is then replaced, which may change the channel count.
HRESULT SimSetEndpointChannelVolumes(LPCWSTR pszId, const std::vector<float>& channels) {
  auto endpoint = FindEndpoint(pszId);
  if (endpoint == nullptr) return E_INVALIDARG;
  for (float level : channels) {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> guard(endpoint->volume->lock);
  endpoint->volume->channels = channels;
  return S_OK;
}

// Writes straight to the store, so no injected write failure applies here. An unknown id gives
// E_NOTFOUND.
HRESULT SimSetEndpointValue(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, const PROPVARIANT& value) {
  auto endpoint = FindEndpoint(pszId);
  if (endpoint == nullptr) return E_NOTFOUND;
  return (bFxStore ? endpoint->pFxStore : endpoint->pStore)->SetValue(key, value);
}

HRESULT SimSetEndpointDword(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, DWORD dwValue) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = dwValue;
  return SimSetEndpointValue(pszId, bFxStore, key, v);
}

// The blob points at the caller's bytes for the length of the call.
HRESULT SimSetEndpointBlob(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, const void* pData, size_t cbData) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_BLOB;
  v.blob.cbSize = static_cast<ULONG>(cbData);
  v.blob.pBlobData = static_cast<BYTE*>(const_cast<void*>(pData));
  return SimSetEndpointValue(pszId, bFxStore, key, v);
}

// The string is passed by pointer, not copied here.
HRESULT SimSetEndpointString(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, LPCWSTR pszValue) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<LPWSTR>(pszValue);
  return SimSetEndpointValue(pszId, bFxStore, key, v);
}

// Sets both counters outright. Each registration or unregistration that follows uses up one
// failure of its kind, and once a counter reaches zero the calls go through again.
void SimFailNotificationRegistrations(int nRegistrations, int nUnregistrations) {
  g_nFailRegistrations = nRegistrations;
  g_nFailUnregistrations = nUnregistrations;
}
