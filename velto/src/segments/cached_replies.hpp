// The replies of the two cache roads: a fresh memory entry and a disk entry.
// Both carry "X-Cache" and "accept-ranges: bytes", refresh "age", and answer
// one byte range of a complete 200 entry with 206 (or 416).
#pragma once

#include <expected>

#include "platform/http/message.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/segments/cache_key.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/segments/segment_fill.hpp"

namespace velto::segments {

// What the reply builders read of the client's request.
struct ClientRequest {
  platform::http::Verb method = platform::http::Verb::get;
  const RequestHeaders& headers;
};

// Sets "age" to the headers' current age at `now` in whole seconds; leaves
// the headers as they are when the age cannot be known.
void age_header_value(HeaderMap& headers, SystemTime now);

// The reply from a memory entry: its body, or a slice of it, shared without a
// copy. The content type is chosen from the body's first bytes.
platform::http::Response respond_from_memory(const SharedReply& entry, const ClientRequest& request,
                                             CacheStatus status, StreamStats& stats, SystemTime now);

// The reply from a disk entry: the file region is sent by the kernel, from
// the body offset. Consumes the entry's file.
Result<platform::http::Response> respond_from_disk(DiskCacheEntry entry, const ClientRequest& request,
                                                   CacheStatus status, StreamStats& stats, SystemTime now);

// Joins the running download of `fill` when it has a LiveFill that still
// accepts readers: 200 with the download's headers, "X-Cache: COALESCED",
// and a body that replays every chunk from the first and then follows the
// download. Nothing when there is no such fill.
std::optional<platform::http::Response> join_live_fill(SegmentFill& fill, StreamStats& stats);

// The headers of a map, in order, on a reply head.
void put_headers(platform::http::Response& reply, const HeaderMap& headers);

}  // namespace velto::segments
