/*
 * Builds the playlist reply, moving the text into the body and setting the two headers from the
 * constants in the header file.
 */
#include "velto/src/surface/playlist_reply.hpp"

namespace velto {

namespace http = platform::http;

http::Response playlist_response(std::string playlist_text) {
  http::Response reply = http::Response::empty(http::Status::ok);
  reply.set(http::Field::content_type, kPlaylistContentType);
  reply.set(http::Field::cache_control, kPlaylistCacheControl);
  reply.body = std::move(playlist_text);
  return reply;
}

}  // namespace velto
