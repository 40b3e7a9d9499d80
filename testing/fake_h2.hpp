// HTTP/2 for the fake service, over a TLS connection whose ALPN chose "h2".
// Answers with the scripted status, fields and body (delays, stalls and
// broken bodies are HTTP/1.1 scripts only).
#pragma once

#include "testing/fake_service.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace nalvo::testing {

boost::asio::awaitable<void> serve_h2(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream,
                                      const FakeService::Connection& connection,
                                      std::function<Reply(const Recorded&)> pick);

// The part of a reply body at `offset`, at most `size` bytes long.
std::string_view reply_body_piece(const Reply& reply, std::uint64_t offset, std::uint64_t size);

}  // namespace nalvo::testing
