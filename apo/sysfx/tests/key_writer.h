// Settings written from another thread while audio runs: a rotating set of keys, about a thousand
// writes per second of audio played.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/audio/sim.h"

// Writes a rotating set of followed keys, a thousand per second of audio played (the audio runs
// faster than real time here); returns how many it wrote.
class CKeyWriter {
 public:
  // One write: the DWORD (0 on every other round), or the blob when there is one (empty on every other round).
  struct tWrite {
    tWrite(const PROPERTYKEY* key, DWORD value) : pKey(key), dwValue(value) {}
    tWrite(const PROPERTYKEY* key, std::vector<uint8_t> value) : pKey(key), blob(std::move(value)) {}
    const PROPERTYKEY* pKey;
    DWORD dwValue = 0;
    std::vector<uint8_t> blob;
  };
  CKeyWriter(const char16_t* pszEndpoint, std::vector<tWrite> keys)
      : endpoint(pszEndpoint), values(std::move(keys)), thread([this] { Run(); }) {}
  ~CKeyWriter() { Stop(); }
  // The audio has advanced by this many milliseconds: the writes due are made while it goes on.
  void Played(int ms) {
    nAllowed += ms;
    if (nAllowed.load() - ms > nWritten.load()) {
      // A loaded machine: let the writer catch up with the previous step before the next.
      while (!bStop && nWritten.load() < nAllowed.load() - ms) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  int Stop() {
    bStop = true;
    if (thread.joinable()) thread.join();
    return nWritten;
  }

 private:
  void Run() {
    for (size_t i = 0; !bStop;) {
      if (nWritten >= nAllowed.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      const tWrite& write = values[i % values.size()];
      if (write.blob.empty()) {
        SimSetEndpointDword(endpoint, true, *write.pKey, (i & 1) ? write.dwValue : 0);
      } else {
        SimSetEndpointBlob(endpoint, true, *write.pKey, write.blob.data(), (i & 1) ? write.blob.size() : 0);
      }
      ++nWritten;
      ++i;
    }
  }
  const char16_t* endpoint;
  std::vector<tWrite> values;
  std::atomic<bool> bStop{false};
  std::atomic<int> nAllowed{0};
  std::atomic<int> nWritten{0};
  std::thread thread;
};
