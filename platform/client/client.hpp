// The outbound HTTP client: libcurl's multi interface driven by Asio sockets
// and timers. `co_await client.send(request)` yields the response head with
// the body still unread; the body is then read chunk by chunk, and curl is
// paused while the reader lags behind (back-pressure), so a slow consumer never
// makes the client buffer a whole media file.
//
// What the client never does by itself: resolve a name (every host goes
// through the injected resolver and the answer is pinned into curl), connect to
// an address the injected check refuses (checked again when each socket opens),
// follow a redirect without asking the redirect policy, use a proxy unless told
// to, or retry a request.
//
// Threads: one curl multi handle per client, touched only on the client's
// strand; results are delivered on the executor of the awaiting coroutine.
// Cancelling the awaiting coroutine (or dropping the response) removes the
// transfer from the multi handle. As with any Asio operation, cancellation
// must be emitted from the awaiting coroutine's own strand.
#pragma once

#include "platform/base/error.hpp"
#include "platform/client/proxy.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::client {

namespace asio = boost::asio;
using Milliseconds = std::chrono::milliseconds;

enum class ErrorKind {
  invalid_request,     // the request could not be built (bad URL, scheme, method)
  resolve,             // the injected resolver failed or did not answer; message is its own
  no_such_host,        // the resolver answered that the name does not exist or has no address
  refused_host,        // the resolver refused the name: reserved, or an address of it is not public
  refused_address,     // the connect-time check refused the address of a socket
  connect,             // no connection could be made
  tls,                 // handshake or certificate failure
  timeout,             // connect, read or total time-out
  redirect,            // the redirect policy refused the next address; message is the policy's
  too_many_redirects,  // more hops than allowed
  protocol,            // malformed answer from the server
  body,                // the body broke off, or read_all's limit was passed
  body_too_large,      // read_all: the body is longer than the caller's limit
  late_piece,          // next_within: no piece came within the caller's wait
  cancelled,
  internal,            // curl could not be set up
};

using Error = platform::Error<ErrorKind>;
template <typename T>
using Result = platform::Result<T, ErrorKind>;

std::string_view to_string(ErrorKind kind);

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // The first value of `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

struct Request {
  // Constructors rather than an aggregate, so `co_await client.send(Request{...})`
  // is safe (COMPILER_HAZARDS.md, 1).
  Request() = default;
  Request(std::string method_, std::string url_, Headers headers_ = {}, std::string body_ = {})
      : method(std::move(method_)), url(std::move(url_)), headers(std::move(headers_)), body(std::move(body_)) {}

  std::string method = "GET";
  std::string url;  // absolute http or https address, read as browsers read it (platform/text/weburl)
  Headers headers;
  std::string body;
  // From sending until the head of the final answer, every hop together;
  // past it the request fails with timeout. The body is not bounded by it.
  std::optional<Milliseconds> answer_timeout;
};

enum class HttpVersion { http1_0, http1_1, http2 };

// Looks up the addresses of a host name (or returns the literal's address).
// Every connection of the client, redirect hops included, takes its addresses
// from here; a failure's message becomes the request's, and its kind says
// which: not_found (no such name, or no address) is no_such_host, refused
// (a name or address the resolver will not hand out) is refused_host, any
// other kind (a resolver that failed or did not answer) is resolve.
using Resolver = std::function<asio::awaitable<platform::Result<std::vector<asio::ip::address>>>(std::string host)>;

// The addresses the resolver would give for a host at once, from what it
// already holds; nothing when it would have to look (or to refuse). A request
// whose addresses are known goes out without waiting on the resolver.
using KnownAddresses = std::function<std::optional<std::vector<asio::ip::address>>(const std::string& host)>;

// Asked for the address of every socket curl opens, just before connecting.
// false: the socket is never opened and the transfer fails with refused_address.
using AddressCheck = std::function<bool(const asio::ip::address&)>;

// One redirect answer the client would follow.
struct RedirectAttempt {
  int status;
  std::string_view next;                  // absolute address resolved against the current one
  std::span<const std::string> previous;  // every address requested in this chain, the first included
};

// Follow (a value) or refuse with a message that becomes the `redirect` error.
using RedirectPolicy = std::function<std::expected<void, std::string>(const RedirectAttempt&)>;

struct Options {
  Milliseconds connect_timeout{10'000};  // covers the TLS handshake too
  std::optional<Milliseconds> read_timeout;   // longest wait for any byte while the reader wants more
  std::optional<Milliseconds> total_timeout;  // from sending until the body's end, every hop together

  // Redirects: without a policy a 3xx answer is handed back as the response.
  // With one, the client follows up to `max_redirects` hops, asking the policy
  // at each; one more hop fails with too_many_redirects.
  RedirectPolicy redirect_policy;
  std::size_t max_redirects = 9;

  // Off: no proxy whatever HTTP_PROXY, HTTPS_PROXY, ALL_PROXY or NO_PROXY say.
  // On: curl's own proxy handling from the environment.
  bool use_environment_proxy = false;
  // Proxies the owner names (proxy.hpp); when set, curl is told exactly which
  // proxy each request uses, or none, and never reads the environment.
  std::optional<ProxySettings> proxy;
  // On: gzip, deflate, br and zstd are offered and decoded; the head then
  // loses content-encoding and content-length, which no longer describe the body.
  bool decode = true;
  bool http2 = true;  // offered through ALPN; the server decides
  bool tcp_nodelay = true;
  std::optional<std::chrono::seconds> tcp_keepalive_idle{60};
  std::optional<std::chrono::seconds> pool_idle_timeout;  // idle connections older than this are not reused
  std::optional<std::size_t> max_idle_connections;        // size of the connection cache

  // Sent unless the request has a field of the same name.
  std::string user_agent;
  Headers default_headers;

  // Trust: curl's default store unless a file or PEM text is given.
  std::string ca_file;
  std::string ca_pem;

  // Required: the client never lets curl resolve a name.
  Resolver resolver;
  // Optional: the resolver's answers it can give without waiting.
  KnownAddresses known_addresses;
  // Optional: every address passes when empty.
  AddressCheck address_check;
  // Optional: the port a connection to (host, port) really uses. Only test
  // networks set it, to reach fakes listening on a random loopback port
  // under the names and ports the code under test expects.
  std::function<std::uint16_t(std::string_view host, std::uint16_t port)> connect_port;

  // The most body bytes held for a reader that has not asked yet; past it
  // curl stops reading from the connection until the reader catches up.
  std::size_t body_buffer = 1 << 20;
};

class Transfer;  // the client's record of one exchange in flight
class ClientCore;

// The unread body of a response. Dropping it mid-way ends the transfer.
class Body {
 public:
  Body() = default;
  Body(std::shared_ptr<Transfer> transfer);
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  ~Body();

  // The next piece of the body: bytes, or nothing once the body has ended.
  // A piece is never empty. A read that is cancelled ends the transfer.
  asio::awaitable<Result<std::optional<std::string>>> next();
  // next(), but a piece that does not come within `limit` ends the transfer
  // with late_piece. One timer per transfer serves every such wait, where
  // racing each read against a timer of its own would cost far more.
  asio::awaitable<Result<std::optional<std::string>>> next_within(std::chrono::steady_clock::duration limit);

  // The whole (remaining) body; more than `limit` bytes is body_too_large,
  // and the transfer is ended without reading the rest.
  asio::awaitable<Result<std::string>> read_all(std::size_t limit);

  // The body's length when the server announced it and no decoding applies.
  std::optional<std::uint64_t> exact_size() const { return exact_size_; }
  void set_exact_size(std::optional<std::uint64_t> size) { exact_size_ = size; }

 private:
  asio::awaitable<Result<std::optional<std::string>>> next_piece(std::optional<std::chrono::steady_clock::duration> limit);

  std::shared_ptr<Transfer> transfer_;
  std::optional<std::uint64_t> exact_size_;
  std::optional<Error> failure_;  // kept once the transfer is let go, so it is never mistaken for an end
};

struct Response {
  int status = 0;
  Headers headers;    // of the final answer; names lower-case
  std::string url;    // the address that answered, after any redirects followed, in its normalised form
  HttpVersion version = HttpVersion::http1_1;
  Body body;
};

// A cheap, shareable handle; copies use the same multi handle and pool.
class Client {
 public:
  // `executor` runs the client's strand. Fails when curl cannot be set up.
  static Result<Client> create(asio::any_io_executor executor, Options options);
  // One strand, connection cache and curl multi handle per event loop; a
  // request goes through the one of the loop it is sent from.
  static Result<Client> create(const std::vector<asio::any_io_executor>& loops, Options options);

  asio::awaitable<Result<Response>> send(Request request) const;

  const Options& options() const;

 private:
  explicit Client(std::vector<std::shared_ptr<ClientCore>> cores) : cores_(std::move(cores)) {}
  const std::shared_ptr<ClientCore>& core_for(const asio::any_io_executor& caller) const;
  std::vector<std::shared_ptr<ClientCore>> cores_;
};

// Network pieces that only test code implements: a resolver for fake names, a
// connect-time check that admits the fakes' loopback addresses, the test CA,
// and the names the target policy should accept. The shipped program has no
// implementation of this interface, so its clients cannot be pointed at
// loopback; clients that accept one take it by constructor parameter.
class InjectedNetwork {
 public:
  virtual ~InjectedNetwork() = default;
  virtual Resolver resolver() const = 0;
  virtual AddressCheck address_check() const = 0;
  virtual std::string ca_pem() const = 0;
  virtual std::function<std::uint16_t(std::string_view, std::uint16_t)> connect_port() const = 0;
  virtual bool permits_host(std::string_view host) const = 0;
};

}  // namespace platform::client
