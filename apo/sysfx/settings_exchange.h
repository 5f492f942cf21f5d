// Hand-over of a settings record from the threads that write settings (configuration and
// notification, serialised by the object's settings lock) to the real-time thread, which adopts
// the newest complete record at the start of a buffer without waiting: a triple buffer.
#pragma once

#include <atomic>
#include <type_traits>

template <class T>
class CSettingsExchange {
  static_assert(std::is_trivially_copyable_v<T>, "records are copied as they are");

 public:
  CSettingsExchange() {
    slots[0] = slots[1] = slots[2] = T{};
  }
  // Writer, under the settings lock: the record to edit, holding the last one published.
  T& Staging() { return slots[iStaging]; }
  const T& Staging() const { return slots[iStaging]; }
  // Writer: hands the staging record over and keeps editing a copy of it.
  void Publish() {
    const int published = iStaging;
    iStaging = middle.exchange(published | kFresh) & kIndex;
    slots[iStaging] = slots[published];
  }
  // Real-time thread: the newest record published, taken over at most once per call.
  const T& Adopt() {
    if ((middle.load(std::memory_order_relaxed) & kFresh) != 0) iFront = middle.exchange(iFront) & kIndex;
    return slots[iFront];
  }
  // Real-time thread (or while nothing runs): the record in use.
  const T& Live() const { return slots[iFront]; }

 private:
  static constexpr int kIndex = 3;
  static constexpr int kFresh = 4;
  T slots[3];
  int iStaging = 0;
  int iFront = 1;
  std::atomic<int> middle{2};
};
