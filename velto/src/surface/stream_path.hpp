// The handler of every address under "/stream/" that has no route of its own:
// the master playlist, the variant and rendition playlists, every resource a
// rewritten playlist names, and the subtitle tracks. It counts each request,
// reads its query once and refuses what it cannot read, chooses the branch by
// the exact path, and answers a branch's failure with one warning and the
// error's reply.
#pragma once

#include "velto/src/surface/playlist_branches.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/src/surface/track_reply.hpp"

namespace velto::surface {

// Whether the outcome of serving one resource condemns the source (which is
// then refreshed and the resource served once more) rather than the one
// request: a failure that calls for a refresh, or an upstream answer of 403,
// 404, 410 or 5xx.
bool condemns_source(const Result<platform::http::Response>& outcome);

boost::asio::awaitable<platform::http::Response> handle_stream_path(ResolutionHandle resolution,
                                                                    platform::http::Request request,
                                                                    TrackLimits limits = {});

}  // namespace velto::surface
