// A subtitle track of the source for the player's HLS engine, which reads only
// WebVTT: the track fetched through segment delivery (so it is cached like any
// resource), read whole within a size and time limit, converted, and answered
// with byte ranges of the converted text.
#pragma once

#include "velto/src/sources/stream_query.hpp"
#include "velto/src/surface/playlist_branches.hpp"

#include <chrono>
#include <cstddef>

namespace velto::surface {

struct TrackLimits {
  std::size_t body_limit = 4 * 1024 * 1024;
  std::chrono::milliseconds read_timeout{30'000};
};

inline constexpr std::string_view kSubtitleAccept = "text/vtt,text/plain,application/octet-stream";

// The track branch of the stream path: the query's "track" indexes the
// source's tracks; `client_request` gives the method and the range asked for.
// A non-200 answer of segment delivery is passed on as it came.
boost::asio::awaitable<Result<platform::http::Response>> serve_track(ResolutionHandle resolution,
                                                                     const StreamQuery& query,
                                                                     const platform::http::Request& client_request,
                                                                     TrackLimits limits = {});

// The fetched 200 reply made the WebVTT reply to `client_request`: the
// headers that described the upstream body or its connection dropped, the
// WebVTT type, and the part its Range asks for (206), or 416 when that part
// does not exist. An If-Range gets the whole text.
platform::http::Response subtitle_reply(platform::http::Response fetched, std::string text,
                                        const platform::http::Request& client_request);

// The body of a reply, whole: TooLarge only when it exceeds `limit`, Upstream
// when reading fails or takes longer than `timeout`.
boost::asio::awaitable<Result<std::string>> read_whole_body(platform::http::Body body, std::size_t limit,
                                                            std::chrono::milliseconds timeout);

}  // namespace velto::surface
