// Inside the layer: the property stores of the simulated endpoints and the notification thread.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include "platform/base/critical_section.h"
#include "platform/com/com_object.h"

// A property store whose reads take no lock and, for scalar values, allocate nothing, so
// real-time code may read it; writes are serialised among themselves and reported to the
// registered notification clients under the owning endpoint's id.
class CSimPropertyStore final : public CComSingleInterface<IPropertyStore> {
 public:
  explicit CSimPropertyStore(std::u16string endpointId);

  HRESULT GetCount(DWORD* cProps) override;
  HRESULT GetAt(DWORD iProp, PROPERTYKEY* pkey) override;
  HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override;
  HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override;
  HRESULT Commit() override { return S_OK; }

 private:
  ~CSimPropertyStore() override;
  static constexpr uint32_t kCapacity = 512;
  struct tSlot {
    PROPERTYKEY key;
    std::atomic<uint32_t> nSequence{0};  // odd while a write is under way
    std::atomic<uint32_t> vt{VT_EMPTY};
    std::atomic<uint64_t> qwScalar{0};
    std::atomic<const PROPVARIANT*> pOwned{nullptr};  // strings and blobs: immutable copies
  };

  std::u16string id;
  CRITICAL_SECTION writeLock;
  std::atomic<uint32_t> nSlots{0};
  tSlot aSlots[kCapacity];
  std::vector<PROPVARIANT*> retired;  // replaced copies, kept until the store goes: a reader may hold one
};

// The notification thread: delivers property changes to every registered client, in order.
struct tSimPropertyChange {
  std::u16string endpointId;
  PROPERTYKEY key;
};
// One change, made ready before the write it reports: Prepare takes its memory and starts the
// thread (E_OUTOFMEMORY when either cannot be had), so the writer fails before it writes; Post
// then queues it without allocating.
class CSimChangeNotice {
 public:
  HRESULT Prepare(const std::u16string& endpointId, const PROPERTYKEY& key);
  void Post();

 private:
  std::list<tSimPropertyChange> change;  // its node moves into the queue as it is
};
// A hosted object's stream runs from its first buffer after a lock to its unlock: changes
// delivered meanwhile are counted for SimTakeChangesDeliveredWhileStreaming.
void NoteStreamRunning(bool bRunning);
// E_OUTOFMEMORY leaves the client unregistered.
HRESULT RegisterNotificationClient(IMMNotificationClient* pClient);
// Returns once no delivery to the client is under way; none follows.
bool UnregisterNotificationClient(IMMNotificationClient* pClient);

// An exception that leaves a method of an object the audio engine calls (a hosted processing
// object, a notification client) ends the audio engine's process, as on Windows: the run aborts,
// naming the method and what was thrown. It is neither thrown on nor swallowed.
[[noreturn]] void AbortOnEscape(const char* pszMethod) noexcept;  // inside a handler only
template <class F>
decltype(auto) CallObjectMethod(const char* pszMethod, F&& call) {
  try {
    return call();
  } catch (...) {
    AbortOnEscape(pszMethod);
  }
}


// The volume of one endpoint, shared by every IAudioEndpointVolume activated on it.
struct tSimEndpointVolume {
  std::mutex lock;
  std::vector<float> channels{1.0f, 1.0f};  // scalars 0..1
  bool bMute = false;
  float Master() const;          // the loudest channel
  void SetMaster(float fLevel);  // scales every channel, keeping the balance
};
// Null when memory runs out.
IAudioEndpointVolume* NewSimEndpointVolume(std::shared_ptr<tSimEndpointVolume> state);
