// A map behind one plain lock, held only for one lookup or update through
// with(), never across a suspension.
#pragma once

#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::sync {

template <typename K, typename V>
class GuardedMap {
 public:
  // Runs `f(map)` under the lock and returns its result.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(map_);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<K, V> map_;
};

}  // namespace platform::sync
