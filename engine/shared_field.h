// Settings that a parameter path writes while the audio path runs: each field is written and read
// whole, without a lock, and the audio path takes its copy once per block.
#pragma once

#include <atomic>

#include "engine/engine_build.h"

namespace ENGINE_NS {

template <class T>
inline T ReadShared(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
inline void WriteShared(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// A change flag: raised after the fields it covers, taken (and cleared) before they are read.
inline void RaiseFlag(int32_t& flag) { std::atomic_ref<int32_t>(flag).store(1, std::memory_order_release); }
inline bool TakeFlag(int32_t& flag) { return std::atomic_ref<int32_t>(flag).exchange(0, std::memory_order_acquire) != 0; }

}  // namespace ENGINE_NS
