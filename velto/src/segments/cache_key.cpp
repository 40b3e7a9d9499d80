#include "velto/src/segments/cache_key.hpp"

namespace velto::segments {

SegmentCacheKey segment_cache_key(StreamProvider provider, bool strip_prefix, std::string_view url) {
  constexpr std::string_view kPrefix = "anikoto:v2:";
  const std::string_view label = provider_label(provider);
  const std::string_view mode = strip_prefix ? "stripped" : "raw";
  SegmentCacheKey key;
  key.reserve(kPrefix.size() + label.size() + mode.size() + url.size() + 2);
  key.append(kPrefix).append(label).append(":").append(mode).append(":").append(url);
  return key;
}

}  // namespace velto::segments
