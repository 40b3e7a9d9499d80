// A scripted outside service on 127.0.0.1: HTTPS (certificate from the test
// CA) or plain HTTP, virtual hosts by Host header, replies scripted per
// (method, path) and a journal of every request received.
//
//   fake.route("GET", "/v1/x").reply(200, "hello").header("content-type", "text/plain").delay(50ms);
//   fake.route("GET", "/big").reply(200).generated(256 << 20).then().reply(503);
//
// Faults a reply can show: a delay before the head, a stall (head and some
// bytes, then nothing), a close in mid-body, a content-length that lies,
// chunked framing, a trickle of small pieces.
#pragma once

#include "testing/test_ca.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nalvo::testing {

using Milliseconds = std::chrono::milliseconds;

struct Recorded {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string host;    // Host header without the port
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in order
  std::string body;
  std::string sni;                        // TLS server name the client asked for
  std::vector<std::string> alpn_offered;  // protocols the client offered
  std::size_t connection = 0;             // 1, 2, ... per accepted connection

  std::optional<std::string> header(std::string_view name) const;
};

enum class Framing { length, chunked, until_close };

// Holds the replies that carry it before their head until it is opened, so a
// test decides when an answer goes out instead of guessing with delays.
class ReplyGate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t generated = 0;  // when non-zero: a body of this many pattern bytes instead of `body`
  Milliseconds delay{0};        // before the head
  Framing framing = Framing::length;
  std::optional<std::uint64_t> announced_length;  // content-length sent, true or not
  std::optional<std::uint64_t> stall_after;       // body bytes sent before falling silent
  std::optional<std::uint64_t> close_after;       // body bytes sent before closing abruptly
  std::size_t piece_size = 256 * 1024;
  Milliseconds piece_delay{0};  // between pieces of the body
  std::shared_ptr<const ReplyGate> gate;  // when set, the head waits until it is open
};

// Byte `i` of every generated body, so a reader can check what it got.
char pattern_byte(std::uint64_t i);

class FakeService;

// Builder for the replies of one route; replies are used in order, the last
// one for every later request.
class ReplyScript {
 public:
  ReplyScript& reply(int status, std::string body = {});
  ReplyScript& header(std::string name, std::string value);
  ReplyScript& redirect(int status, std::string location);
  ReplyScript& delay(Milliseconds d);
  ReplyScript& stall_after(std::uint64_t bytes);
  ReplyScript& stall() { return stall_after(0); }
  ReplyScript& close_after(std::uint64_t bytes);
  ReplyScript& content_length(std::uint64_t announced);
  ReplyScript& chunked();
  ReplyScript& until_close();
  ReplyScript& generated(std::uint64_t bytes);
  ReplyScript& trickle(std::size_t piece, Milliseconds between);
  // Computes the reply from the request (after any scripted replies ran out).
  ReplyScript& handle(std::function<Reply(const Recorded&)> handler);
  ReplyScript& then();  // starts the reply to the next request

 private:
  friend class FakeService;
  struct Route;
  ReplyScript(FakeService& service, Route& route) : service_(&service), route_(&route) {}
  Reply& current();
  FakeService* service_;
  Route* route_;
};

struct FakeOptions {
  bool tls = true;
  std::vector<std::string> names;                 // certificate names; the journal records any Host
  // What the server agrees to, in its order of preference; add "h2" for
  // HTTP/2 (scripted status, fields and body only).
  std::vector<std::string> alpn = {"http/1.1"};
  // Where to listen: 127.0.0.1 on a free port unless a program that serves
  // fakes to another process (in a network namespace, say) names one.
  std::optional<boost::asio::ip::tcp::endpoint> listen;
};

class FakeService {
 public:
  // `ca` signs the certificate; it may be null for plain HTTP.
  FakeService(const TestCa* ca, FakeOptions options);
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService();

  std::uint16_t port() const { return port_; }
  bool tls() const { return options_.tls; }
  const std::vector<std::string>& names() const { return options_.names; }
  // "https://host/path" (the test network maps the name to this service) or,
  // with `with_port`, the address with the service's real port.
  std::string url(std::string_view host, std::string_view path, bool with_port = false) const;

  // Any host.
  ReplyScript route(std::string method, std::string path);
  // Only requests whose Host is `host`; these win over any-host routes.
  ReplyScript route_for(std::string host, std::string method, std::string path);

  std::vector<Recorded> journal() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  std::size_t connections() const;
  void clear_journal();

  // What one connection learned in its handshake.
  struct Connection {
    std::size_t id = 0;
    std::string sni;
    std::vector<std::string> alpn_offered;
    const std::string* alpn_wire = nullptr;  // what the server agrees to, ALPN wire form
  };

 private:
  friend class ReplyScript;
  using RouteKey = std::tuple<std::string, std::string, std::string>;  // host ("" = any), method, path

  Reply pick(const Recorded& request);
  void accept_loop();

  FakeOptions options_;
  mutable std::mutex mutex_;
  std::map<RouteKey, std::unique_ptr<ReplyScript::Route>> routes_;
  std::vector<Recorded> journal_;
  std::size_t connections_ = 0;

  // Declared before the io_context: connections still suspended when the
  // service stops end with it, and they use the TLS context.
  struct Tls;
  std::unique_ptr<Tls> tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A listener that accepts connections and never answers: a TLS handshake or a
// proxy request sent to it waits forever. Counts what it accepted.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::uint16_t port() const { return port_; }
  std::size_t accepted() const;
  std::size_t bytes_received() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// For the fake server programs: blocks until SIGTERM or SIGINT arrives.
void wait_for_stop_signal();

}  // namespace nalvo::testing
