// The key under which source resolution keeps what one provider produced for
// one request: the provider and a copy of the request with the parts that must
// not split the cache cleared (session, preferred quality, chosen provider).
// The request part alone keys the ultra-HD discovery caches.
#pragma once

#include "velto/src/sources/stream_request.hpp"

namespace velto {

struct SourceKey {
  StreamProvider provider = StreamProvider::Megaplay;
  StreamRequest request;

  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};

// The per-provider key of the candidate cache and the failure memo.
using ProviderSourceKey = SourceKey;

// The key of what `provider` produced for `request`: requests that differ
// only in session, preferred quality or pinned provider share it.
SourceKey source_cache_key(StreamProvider provider, const StreamRequest& request);

// The key of a whole provider race: the request part of a source key.
StreamRequest race_key(const StreamRequest& request);

}  // namespace velto

template <>
struct std::hash<velto::SourceKey> {
  std::size_t operator()(const velto::SourceKey& k) const noexcept {
    return velto::hash_fields(k.provider, k.request);
  }
};
