// One notification thread per process delivers endpoint property changes to every registered
// client, as the device API does; writers never wait for the clients.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/device_system.h"
#include "platform/audio/sim.h"
#include "platform/base/thread_counts.h"

namespace {

struct tChange {
  std::u16string endpointId;
  PROPERTYKEY key;
};

class CNotificationHub {
 public:
  void Post(const std::u16string& endpointId, const PROPERTYKEY& key) {
    std::lock_guard<std::mutex> guard(queueLock);
    if (!bThreadStarted) {
      std::thread(&CNotificationHub::Run, this).detach();
      bThreadStarted = true;
    }
    queue.push_back({endpointId, key});
    queueChanged.notify_all();
  }

  void Register(IMMNotificationClient* pClient) {
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    clients.push_back(pClient);
  }

  bool Unregister(IMMNotificationClient* pClient) {
    // Taking the client lock waits for a delivery under way on the notification thread.
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    auto found = std::find(clients.begin(), clients.end(), pClient);
    if (found == clients.end()) return false;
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
      tChange change = std::move(queue.front());
      queue.pop_front();
      bDelivering = true;
      guard.unlock();
      // Held back after the change is taken, so a waiter still sees it under way.
      const unsigned delay = nDelayMilliseconds.load();
      if (delay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      if (nStreamsRunning.load() > 0) nDeliveredWhileStreaming.fetch_add(1);
      Deliver(change);
      guard.lock();
      bDelivering = false;
      queueChanged.notify_all();
    }
  }

  void Deliver(const tChange& change) {
    std::lock_guard<std::recursive_mutex> guard(clientLock);
    std::vector<IMMNotificationClient*> snapshot = clients;
    for (IMMNotificationClient* client : snapshot) {
      // A client that a callback unregistered is not called again.
      if (std::find(clients.begin(), clients.end(), client) == clients.end()) continue;
      client->OnPropertyValueChanged(change.endpointId.c_str(), change.key);
    }
  }

  std::mutex queueLock;
  std::condition_variable queueChanged;
  std::deque<tChange> queue;
  bool bThreadStarted = false;
  bool bDelivering = false;
  std::atomic<unsigned> nDelayMilliseconds{0};
  std::atomic<int> nStreamsRunning{0};
  std::atomic<uint64_t> nDeliveredWhileStreaming{0};
  std::recursive_mutex clientLock;
  std::vector<IMMNotificationClient*> clients;
};

// Never destroyed: the notification thread may run until the process ends.
CNotificationHub& Hub() {
  static CNotificationHub* hub = new CNotificationHub;
  return *hub;
}

}  // namespace

void PostPropertyValueChanged(const std::u16string& endpointId, const PROPERTYKEY& key) { Hub().Post(endpointId, key); }
void RegisterNotificationClient(IMMNotificationClient* pClient) { Hub().Register(pClient); }
bool UnregisterNotificationClient(IMMNotificationClient* pClient) { return Hub().Unregister(pClient); }
void SimWaitForNotifications() { Hub().WaitUntilDelivered(); }
void SimDelayNotifications(unsigned milliseconds) { Hub().Delay(milliseconds); }
void NoteStreamRunning(bool bRunning) { Hub().NoteStream(bRunning); }
uint64_t SimTakeChangesDeliveredWhileStreaming() { return Hub().TakeDeliveredWhileStreaming(); }
size_t SimNotificationClientCount() { return Hub().ClientCount(); }
