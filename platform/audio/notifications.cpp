// One notification thread per process delivers endpoint property changes to every registered
// client, as the device API does; writers never wait for the clients.
//
// A change takes its memory (and the thread its start) before the write it reports, so a write
// that cannot have them fails whole; queueing it and delivering it allocate nothing, so the thread
// never meets memory that runs out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/audio/device_system.h"
#include "platform/audio/sim.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/thread_counts.h"

namespace {

class CNotificationHub {
 public:
  HRESULT StartThread() {
    std::lock_guard<std::mutex> guard(queueLock);
    if (bThreadStarted) return S_OK;
    try {
      std::thread(&CNotificationHub::Run, this).detach();
    } catch (const std::system_error&) {
      return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    bThreadStarted = true;
    return S_OK;
  }

  void Post(std::list<tSimPropertyChange>& change) {
    std::lock_guard<std::mutex> guard(queueLock);
    queue.splice(queue.end(), change);
    queueChanged.notify_all();
  }

  HRESULT Register(IMMNotificationClient* pClient) {
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
      clients.push_back(pClient);
      return S_OK;
    });
  }

  bool Unregister(IMMNotificationClient* pClient) {
    // Taking the client lock waits for a delivery under way on the notification thread.
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    auto found = std::find(clients.begin(), clients.end(), pClient);
    if (found == clients.end()) return false;
    // A delivery under way on this thread (a callback unregistering) goes on with the rest.
    const size_t at = static_cast<size_t>(found - clients.begin());
    if (at < nDeliverEnd) --nDeliverEnd;
    if (at < nDeliverNext) --nDeliverNext;
    clients.erase(found);
    return true;
  }

  size_t ClientCount() {
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    return clients.size();
  }

  void Delay(unsigned milliseconds) { nDelayMilliseconds.store(milliseconds); }

  void NoteStream(bool bRunning) { nStreamsRunning.fetch_add(bRunning ? 1 : -1); }
  uint64_t TakeDeliveredWhileStreaming() { return nDeliveredWhileStreaming.exchange(0); }

  void WaitUntilDelivered() {
    std::unique_lock<std::mutex> guard(queueLock);
    queueChanged.wait(guard, [this] { return queue.empty() && !bDelivering; });
  }

 private:
  void Run() {
    SetThreadRole(kThreadNotification);
    std::unique_lock<std::mutex> guard(queueLock);
    for (;;) {
      queueChanged.wait(guard, [this] { return !queue.empty(); });
      // The change's node moves out of the queue: nothing is allocated or freed under the lock.
      std::list<tSimPropertyChange> change;
      change.splice(change.end(), queue, queue.begin());
      bDelivering = true;
      guard.unlock();
      // Held back after the change is taken, so a waiter still sees it under way.
      const unsigned delay = nDelayMilliseconds.load();
      if (delay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      if (nStreamsRunning.load() > 0) nDeliveredWhileStreaming.fetch_add(1);
      Deliver(change.front());
      change.clear();
      guard.lock();
      bDelivering = false;
      queueChanged.notify_all();
    }
  }

  // Every client registered when the delivery begins, in order; one that a callback unregistered
  // is not called again, one it registered waits for the next change.
  void Deliver(const tSimPropertyChange& change) {
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    nDeliverEnd = clients.size();
    for (nDeliverNext = 0; nDeliverNext < nDeliverEnd;) {
      IMMNotificationClient* client = clients[nDeliverNext++];
      CallObjectMethod("IMMNotificationClient::OnPropertyValueChanged",
                       [&] { return client->OnPropertyValueChanged(change.endpointId.c_str(), change.key); });
    }
    nDeliverEnd = nDeliverNext = 0;
  }

  std::mutex queueLock;
  std::condition_variable queueChanged;
  std::list<tSimPropertyChange> queue;
  bool bThreadStarted = false;
  bool bDelivering = false;
  std::atomic<unsigned> nDelayMilliseconds{0};
  std::atomic<int> nStreamsRunning{0};
  std::atomic<uint64_t> nDeliveredWhileStreaming{0};
  std::recursive_mutex clientLock;
  std::vector<IMMNotificationClient*> clients;
  size_t nDeliverNext = 0;  // the delivery under way: the next client's place
  size_t nDeliverEnd = 0;   // and the end of those it calls
};

// Never destroyed: the notification thread may run until the process ends.
CNotificationHub& Hub() {
  static CLasting<CNotificationHub> hub;
  return *hub;
}

}  // namespace

HRESULT CSimChangeNotice::Prepare(const std::u16string& endpointId, const PROPERTYKEY& key) {
  change.clear();
  const HRESULT hr = ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    change.push_back({endpointId, key});  // nothing added when it throws
    return S_OK;
  });
  return FAILED(hr) ? hr : Hub().StartThread();
}

void CSimChangeNotice::Post() { Hub().Post(change); }

HRESULT RegisterNotificationClient(IMMNotificationClient* pClient) { return Hub().Register(pClient); }
bool UnregisterNotificationClient(IMMNotificationClient* pClient) { return Hub().Unregister(pClient); }
void SimWaitForNotifications() { Hub().WaitUntilDelivered(); }
void SimDelayNotifications(unsigned milliseconds) { Hub().Delay(milliseconds); }
void NoteStreamRunning(bool bRunning) { Hub().NoteStream(bRunning); }
uint64_t SimTakeChangesDeliveredWhileStreaming() { return Hub().TakeDeliveredWhileStreaming(); }
size_t SimNotificationClientCount() { return Hub().ClientCount(); }
