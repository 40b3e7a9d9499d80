// The value of the chosen-source cache: the source, the lock that serialises
// its re-resolution, and whether a refresh has marked it stale.
#pragma once

#include "platform/sync/mutex.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace velto {

struct SourceCacheEntry {
  SharedSource source;
  // Shared with the entry that replaces this one after a re-resolution, so
  // everybody waiting on it is released into the new entry.
  std::shared_ptr<platform::sync::Mutex> refresh_lock;
  // The one thing that changes in a shared entry: set once by a refresh.
  mutable std::atomic<bool> stale{false};
  // When the source was last checked for readiness (steady clock ticks): a
  // narrowed source is checked again once this is old enough.
  mutable std::atomic<std::chrono::steady_clock::rep> checked_at{
      std::chrono::steady_clock::now().time_since_epoch().count()};
};

// A new entry for a fresh computation: its own unlocked lock, not stale.
std::shared_ptr<const SourceCacheEntry> new_source_cache_entry(SharedSource source);

}  // namespace velto
