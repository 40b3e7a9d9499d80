// Segment delivery as the stream surface sees it: one upstream address served
// through the memory cache, the disk cache and one shared download, and the
// resource branch of a rewritten playlist, which maps an index back to its
// address and prefetches what follows it.
#pragma once

#include "platform/http/message.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/segments/segment_context.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

namespace velto {

// Accept value of every media resource request.
inline constexpr std::string_view kMediaAccept = "video/mp2t,video/mp4,application/octet-stream,*/*";

// Serves `address` for the client's `request` (its method and headers) under
// the segment cache key of `provider` and `strip_prefix`. Any status is a
// reply; a kind means no reply could be had (Busy: no upstream capacity).
boost::asio::awaitable<Result<platform::http::Response>> serve_segment(
    segments::SharedSegmentContext context, std::string_view address, std::string_view accept,
    const platform::http::Request& request, StreamProvider provider, bool strip_prefix);

// Entry `index` of the playlist at `playlist_address` whose text is
// `playlist_text` (the very object the playlist branch answered from),
// served through serve_segment; an index past the end is Invalid.
boost::asio::awaitable<Result<platform::http::Response>> serve_playlist_resource(
    segments::SharedSegmentContext context, SharedSource source, std::string_view playlist_address,
    SharedText playlist_text, const platform::http::Request& request, std::size_t index);

// Starts warming the source's playlists and first media in the background
// (when prefetching is on and memory allows); returns at once.
void spawn_master_warmup(segments::SharedSegmentContext context, SharedSource source);

}  // namespace velto
