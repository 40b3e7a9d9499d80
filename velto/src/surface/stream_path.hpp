// The handler of every address under "/stream/" that has no route of its own:
// the master playlist, the variant and rendition playlists, every resource a
// rewritten playlist names, and the subtitle tracks. It counts each request,
// refuses what it cannot read, chooses the branch by the exact path, and
// answers a branch's failure with one warning and the error's reply.
#pragma once

#include "velto/src/surface/playlist_branches.hpp"
#include "velto/src/surface/track_reply.hpp"

namespace velto::surface {

boost::asio::awaitable<platform::http::Response> handle_stream_path(ResolutionHandle resolution,
                                                                    platform::http::Request request,
                                                                    TrackLimits limits = {});

}  // namespace velto::surface
