// Compresses the engine's replies (playlists, subtitles, JSON) with the best
// coding the client accepts, streaming, so bodies of unknown length work too.
// Replies that are small, ranged or already compressed media pass unchanged.
#pragma once

#include "platform/http/message.hpp"

namespace velto {

// The reply may be compressed: not already encoded or ranged, at least 32
// bytes (or of unknown size), not a media type that is compressed or streamed
// already, not a partial reply.
bool compressible(const platform::http::Response& res);

platform::http::Handler compression_layer(platform::http::Handler inner);

}  // namespace velto
