// A client that speaks raw bytes to a test server and takes the replies apart,
// for requests no well-behaved client would send.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <poll.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::http::testing {

namespace raw {

namespace asio = boost::asio;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;

struct Reply {
  int status = 0;
  bh::fields headers;
  std::string body;
};

// The replies in `bytes`, in order; the last is left out when it is incomplete.
inline std::vector<Reply> parse_replies(std::string_view bytes) {
  std::vector<Reply> replies;
  while (!bytes.empty()) {
    bh::response_parser<bh::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::system::error_code ec;
    const auto used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_done()) break;
    bytes.remove_prefix(used);
    auto message = parser.release();
    replies.push_back(Reply{message.result_int(), std::move(message.base()), std::move(message.body())});
  }
  return replies;
}

// One connection to 127.0.0.1:`port`.
class Connection {
 public:
  // `receive_buffer` shrinks the socket's receive buffer before connecting, so
  // that a client that does not read soon leaves the server no room.
  explicit Connection(unsigned short port, std::optional<int> receive_buffer = std::nullopt)
      : socket_(io_) {
    socket_.open(tcp::v4());
    if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  // Sends `bytes`; false when the server closed before taking them all.
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Ends the sending side, as a client does that has nothing more to say.
  void finish_sending() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Everything the server sends until it closes the connection.
  std::string read_to_end() {
    std::string all;
    char chunk[16 * 1024];
    for (;;) {
      boost::system::error_code ec;
      const auto n = socket_.read_some(asio::buffer(chunk), ec);
      all.append(chunk, n);
      if (ec) return all;
    }
  }

  // Reads until the replies received so far are `count` complete ones.
  std::vector<Reply> read_replies(std::size_t count) {
    for (;;) {
      auto replies = parse_replies(received_);
      if (replies.size() >= count) return replies;
      char chunk[16 * 1024];
      boost::system::error_code ec;
      const auto n = socket_.read_some(asio::buffer(chunk), ec);
      received_.append(chunk, n);
      if (ec) return parse_replies(received_);
    }
  }

  // Whether the server sends something (or closes) within `wait_ms`.
  bool hears_within(int wait_ms) {
    pollfd fd{socket_.native_handle(), POLLIN, 0};
    return ::poll(&fd, 1, wait_ms) > 0;
  }

  // Waits, without reading, until the server resets or closes the connection;
  // false when that has not happened after `safety_ms`.
  bool waits_for_hangup(int safety_ms) {
    pollfd fd{socket_.native_handle(), 0, 0};  // errors and hang-ups are always reported
    return ::poll(&fd, 1, safety_ms) > 0 && (fd.revents & (POLLERR | POLLHUP)) != 0;
  }

  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string received_;
};

}  // namespace raw

}  // namespace platform::http::testing
