// A server on an ephemeral loopback port running an application on its own
// threads, and a raw client that sends bytes and reads the whole reply.
#pragma once

#include <boost/asio.hpp>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"

namespace platform::http::testing {

class TestServer {
 public:
  explicit TestServer(Handler app, ServerLimits limits = {}, int threads = 2)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, serve(std::move(acceptor_), std::move(app), limits), asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Other threads may still be handing completions to this server's loop (a
  // client on its own runtime finishing a body read): whoever owns both must
  // join those threads before this server goes.
  ~TestServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return port_; }

  // Sends `request` as is and returns everything the server writes until it
  // closes the connection.
  std::string exchange(const std::string& request) const {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    boost::system::error_code ec;
    // The server may answer and close before the whole request is written.
    asio::write(socket, asio::buffer(request), ec);
    std::string reply;
    char buf[8192];
    for (;;) {
      auto n = socket.read_some(asio::buffer(buf), ec);
      reply.append(buf, n);
      if (ec) break;
    }
    return reply;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_;
  std::vector<std::thread> threads_;
};

inline std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

inline std::string body_of(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// True when the reply's head has the header line `name: value`; names compare
// without regard to letter case, values exactly.
inline bool has_header(const std::string& reply, const std::string& line) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const auto colon = line.find(':');
  const auto want_name = lower(line.substr(0, colon));
  const auto want_value = line.substr(colon);
  const auto head = reply.substr(0, reply.find("\r\n\r\n")) + "\r\n";
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    const auto end = head.find("\r\n", at + 2);
    if (end == std::string::npos) break;
    const auto got = head.substr(at + 2, end - at - 2);
    const auto got_colon = got.find(':');
    if (got_colon != std::string::npos && lower(got.substr(0, got_colon)) == want_name &&
        got.substr(got_colon) == want_value) {
      return true;
    }
    at = end;
  }
  return false;
}

}  // namespace platform::http::testing
