// One accepted connection as the server's parts share it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/http/server.hpp"

namespace platform::http {

using RequestParser = bh::request_parser<bh::buffer_body>;

struct Connection {
  // In non-blocking mode: reads of bodies and every write go through timed_io.
  boost::beast::tcp_stream stream;
  // What was read from the socket and not yet taken by a parser.
  boost::beast::flat_buffer buffer;
  ServerLimits limits;

  tcp::socket& socket() { return stream.socket(); }
};

}  // namespace platform::http
