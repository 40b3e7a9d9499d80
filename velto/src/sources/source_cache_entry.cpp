#include "velto/src/sources/source_cache_entry.hpp"

namespace velto {

std::shared_ptr<const SourceCacheEntry> new_source_cache_entry(SharedSource source) {
  auto entry = std::make_shared<SourceCacheEntry>();
  entry->source = std::move(source);
  entry->refresh_lock = std::make_shared<platform::sync::Mutex>();
  return entry;
}

}  // namespace velto
