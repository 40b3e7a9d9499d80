// How a request is framed, judged where the HTTP parser is lenient: the
// transfer codings, the Host field and the bytes a chunked body leaves waiting
// for the end of a line.
//
// Each fault here would let a client make the server see a request boundary
// where the client meant none (the body of a "Transfer-Encoding: gzip" request
// read as the next request), or make it hold an unbounded line in memory.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/http/message.hpp"

namespace platform::http {

// What a sound head means for the connection after its request.
enum class Framing {
  reusable,     // the connection may carry the next request
  close_after,  // serve this request, then close (a chunked body on HTTP/1.0)
};

// The head's framing, or the status to refuse it with (the connection closes):
// 400 for a Transfer-Encoding whose final coding is not "chunked", for
// "chunked" applied twice and for more than one Host field; 501 for a coding
// under "chunked" that the server does not decode ("gzip, chunked").
std::expected<Framing, Status> judge_head(const bh::request_header<>& head);

// How many unparsed bytes of a chunked body to offer its parser at once. The
// parser holds an unfinished line whole, however long it grows; offered a
// window instead, a parser that still asks for more with the window full has
// met a chunk-size line (with its extensions) longer than `max_chunk_line` or
// a trailer section (from the last chunk's line to the blank line that ends
// it) longer than `max_trailer`. The parser must take one step per offer
// (not eager), so that no line is judged by another line's window.
std::size_t chunked_window(std::string_view pending, std::size_t max_chunk_line,
                           std::size_t max_trailer);

}  // namespace platform::http
