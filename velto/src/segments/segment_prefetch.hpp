// Prefetching: after a resource of a media playlist was served, the next few
// resources of the same list are brought into the caches in the background,
// so the player's next requests are hits or join a running download. A
// prefetch never waits (for a running fill or for an upstream slot), starts a
// download only while less than half of the upstream capacity is in use, and
// answers nobody.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/message.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/segments/cached_reply.hpp"
#include "velto/src/segments/segment_context.hpp"
#include "velto/src/core/stream_provider.hpp"

namespace velto::segments {

using ResourceList = std::shared_ptr<const std::vector<std::string>>;

// The memory entry of `key` when it is fresh now: dated, with a known
// lifetime and age, and younger than its lifetime. Stale entries stay where
// they are. Counts nothing and touches no file.
SharedReply fresh_memory_entry(const SegmentContext& context, const SegmentCacheKey& key, SystemTime now);
bool memory_entry_is_fresh(const SegmentContext& context, const SegmentCacheKey& key);

// Spawns one background prefetch for each of the `depth` resources after
// `index`, unless the request was not a plain GET, asked for a range, skips
// the caches, or memory is short. Returns at once.
void schedule_prefetch(SharedSegmentContext context, StreamProvider provider,
                       const ResourceList& list, std::size_t index, platform::http::Verb method,
                       const RequestHeaders& headers);

// Brings `url` into the caches when nobody else is filling it, it is in
// neither cache and upstream capacity is more than half free.
boost::asio::awaitable<void> prefetch_segment(SharedSegmentContext context, std::string url,
                                              StreamProvider provider);

}  // namespace velto::segments
