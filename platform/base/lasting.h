// A table of the layer that lives for the whole process: made in place at its first use, in
// storage of its own rather than on the heap, so making it cannot run out of memory inside the
// call that first needs it, and never destroyed, so threads that run until the process ends
// (the notification thread, a module's last calls) never meet it gone.
#pragma once

#include <new>
#include <utility>

template <class T>
class CLasting {
 public:
  template <class... Args>
  explicit CLasting(Args&&... args) {
    ::new (static_cast<void*>(storage)) T(std::forward<Args>(args)...);
  }
  CLasting(const CLasting&) = delete;
  CLasting& operator=(const CLasting&) = delete;
  T& operator*() { return *std::launder(reinterpret_cast<T*>(storage)); }

 private:
  alignas(T) unsigned char storage[sizeof(T)];
};
