/*
 * Runs a scripted HTTP server on a thread of its own. accept_loop gives each connection a
 * coroutine, which does the TLS handshake if asked for and then loops: read a request, record it,
 * let pick choose the Reply, write it with answer. A connection that agreed on "h2" goes to
 * serve_h2 instead, with the same pick. Tests script routes through ReplyScript and read the
 * journal from other threads, so both sides take mutex_. SilentListener stands apart: it accepts
 * and reads, but never replies.
 */
#include "testing/fake_service.hpp"

#include "testing/fake_h2.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>

namespace nalvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// pick hands out replies in order, counting with used; after that the handler answers, or without
// one the last reply repeats.
struct ReplyScript::Route {
  std::vector<Reply> replies;
  std::size_t used = 0;
  std::function<Reply(const Recorded&)> handler;
};

struct FakeService::Tls {
  asio::ssl::context context{asio::ssl::context::tls_server};
  std::string alpn_wire;  // the protocols we agree to, in ALPN wire form
};

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A pattern with a prime period, so a misplaced piece shows up.
constexpr std::uint64_t kPeriod = 251;

// Holds one period more than the largest piece of 256 KiB, so a piece can start at any phase from
// 0 to 250 and still be whole. Built once, on first use.
const std::string& pattern_block() {
  static const std::string block = [] {
    std::string b(256 * 1024 + kPeriod, '\0');
    for (std::uint64_t i = 0; i < b.size(); ++i) b[i] = pattern_byte(i);
    return b;
  }();
  return block;
}


std::string head_text(const Reply& reply, std::uint64_t length, bool keep_alive, bool head_only) {
  std::string reason(http::obsolete_reason(static_cast<http::status>(reply.status)));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason.empty() ? "Whatever" : reason);
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  switch (reply.framing) {
    case Framing::length:
      head += fmt::format("Content-Length: {}\r\n", reply.announced_length.value_or(length));
      break;
    case Framing::chunked:
      if (!head_only) head += "Transfer-Encoding: chunked\r\n";
      break;
    case Framing::until_close:
      break;
  }
  if (!keep_alive || reply.framing == Framing::until_close) head += "Connection: close\r\n";
  return head + "\r\n";
}

// Asio keeps its own pointer in the SSL application data; ours has an index of its own.
int connection_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Runs inside the handshake. Notes every protocol the client offers, even when none is chosen,
// then takes the first of ours that the client also has. Without a match it declines the extension
// and the handshake goes on without ALPN, which leads to HTTP/1.1.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  auto* connection = static_cast<FakeService::Connection*>(SSL_get_ex_data(ssl, connection_index()));
  if (!connection) return SSL_TLSEXT_ERR_NOACK;
  for (unsigned i = 0; i < inlen;) {
    unsigned len = in[i];
    connection->alpn_offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), len);
    i += 1 + len;
  }
  const std::string& ours = *connection->alpn_wire;
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, reinterpret_cast<const unsigned char*>(ours.data()),
                            static_cast<unsigned>(ours.size()), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Callers keep offset within the body and advance by the size returned, since a generated piece is
// capped at 256 KiB. The pattern repeats every 251 bytes, so offset 600 starts at 98 in the block.
std::string_view reply_body_piece(const Reply& reply, std::uint64_t offset, std::uint64_t size) {
  if (reply.generated) {
    size = std::min<std::uint64_t>(size, 256 * 1024);
    return std::string_view(pattern_block()).substr(offset % kPeriod, size);
  }
  return std::string_view(reply.body).substr(offset, size);
}

// Printable, from '!' to 'z'. Index 250 gives 250 % 90 = 70, so 'g'; index 251 begins the period
// again with '!'.
char pattern_byte(std::uint64_t i) { return static_cast<char>('!' + (i % kPeriod) % 90); }

std::optional<std::string> Recorded::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

// --- the script builder ---

Reply& ReplyScript::current() {
  // A route starts without replies, so that one with only a handler goes straight to it; the first
  // step that needs a reply adds a default one. Called with mutex_ held.
  if (route_->replies.empty()) route_->replies.emplace_back();
  return route_->replies.back();
}

// Each step locks because the service may already be answering from this route on its own thread.
// Returning *this lets steps be chained.
#define NALVO_SCRIPT_STEP(body)                            \
  std::lock_guard lock(service_->mutex_);                 \
  body;                                                   \
  return *this

// Sets status and body of the current reply and keeps its headers, delay and framing, so header()
// may come before or after it.
ReplyScript& ReplyScript::reply(int status, std::string body) {
  NALVO_SCRIPT_STEP({
    current().status = status;
    current().body = std::move(body);
  });
}
ReplyScript& ReplyScript::header(std::string name, std::string value) {
  NALVO_SCRIPT_STEP(current().headers.emplace_back(std::move(name), std::move(value)));
}
ReplyScript& ReplyScript::redirect(int status, std::string location) {
  NALVO_SCRIPT_STEP({
    current().status = status;
    current().headers.emplace_back("Location", std::move(location));
  });
}
ReplyScript& ReplyScript::delay(Milliseconds d) { NALVO_SCRIPT_STEP(current().delay = d); }
ReplyScript& ReplyScript::stall_after(std::uint64_t bytes) { NALVO_SCRIPT_STEP(current().stall_after = bytes); }
ReplyScript& ReplyScript::close_after(std::uint64_t bytes) { NALVO_SCRIPT_STEP(current().close_after = bytes); }
// Changes only what the head announces; answer still sends the real body and closes the connection
// when the two differ.
ReplyScript& ReplyScript::content_length(std::uint64_t n) { NALVO_SCRIPT_STEP(current().announced_length = n); }
ReplyScript& ReplyScript::chunked() { NALVO_SCRIPT_STEP(current().framing = Framing::chunked); }
ReplyScript& ReplyScript::until_close() { NALVO_SCRIPT_STEP(current().framing = Framing::until_close); }
ReplyScript& ReplyScript::generated(std::uint64_t bytes) { NALVO_SCRIPT_STEP(current().generated = bytes); }
ReplyScript& ReplyScript::trickle(std::size_t piece, Milliseconds between) {
  NALVO_SCRIPT_STEP({
    current().piece_size = std::max<std::size_t>(1, piece);
    current().piece_delay = between;
  });
}
ReplyScript& ReplyScript::handle(std::function<Reply(const Recorded&)> handler) {
  NALVO_SCRIPT_STEP(route_->handler = std::move(handler));
}
// Opens a fresh reply that later steps fill: reply(500).then().reply(200) answers the first
// request with 500 and those after it with 200.
ReplyScript& ReplyScript::then() { NALVO_SCRIPT_STEP(route_->replies.emplace_back()); }

#undef NALVO_SCRIPT_STEP

// --- serving ---

namespace {

// bytes is not copied. Callers may pass a temporary, as it lives until the whole co_await
// expression is done.
template <typename Stream>
asio::awaitable<bool> write_all(Stream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), kTuple);
  co_return !ec;
}

// Stopping the io_context abandons the wait, so it does not hold up the destructor however long it
// has left.
asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
  co_await timer.async_wait(kTuple);
}

asio::awaitable<void> pause_for(Milliseconds d) {
  if (d.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

// A gate is opened from another thread: looking every few milliseconds is
// enough for a test's fake.
asio::awaitable<void> wait_open(const ReplyGate& gate) {
  while (!gate.is_open()) co_await pause_for(Milliseconds(5));
}

// Writes one scripted answer. Returns whether the connection may carry
// another request.
template <typename Stream>
asio::awaitable<bool> answer(Stream& stream, const Reply& reply, bool keep_alive, bool head_only) {
  co_await pause_for(reply.delay);
  if (reply.gate) co_await wait_open(*reply.gate);
  const std::uint64_t length = reply.generated ? reply.generated : reply.body.size();
  if (!co_await write_all(stream, head_text(reply, length, keep_alive, head_only))) co_return false;
  if (head_only) co_return keep_alive;

  // The earliest limit wins. With a body of 1000 bytes and stall_after 300, the head still
  // announces 1000, 300 are sent, and the connection then hangs open.
  std::uint64_t end = length;
  if (reply.stall_after) end = std::min(end, *reply.stall_after);
  if (reply.close_after) end = std::min(end, *reply.close_after);
  for (std::uint64_t sent = 0; sent < end;) {
    auto piece = reply_body_piece(reply, sent, std::min<std::uint64_t>(reply.piece_size, end - sent));
    if (reply.framing == Framing::chunked) {
      if (!co_await write_all(stream, fmt::format("{:x}\r\n", piece.size()))) co_return false;
    }
    if (!co_await write_all(stream, piece)) co_return false;
    if (reply.framing == Framing::chunked && !co_await write_all(stream, "\r\n")) co_return false;
    sent += piece.size();
    if (sent < end) co_await pause_for(reply.piece_delay);
  }
  if (reply.stall_after) {
    co_await wait_forever();
    co_return false;
  }
  // Leaves without the final chunk, so a client can tell that a chunked body was cut short.
  if (reply.close_after) co_return false;
  if (reply.framing == Framing::chunked && !co_await write_all(stream, "0\r\n\r\n")) co_return false;
  // A client counting by the announced length would take the next reply for the rest of this body,
  // or the surplus for a next reply.
  if (reply.announced_length && *reply.announced_length != length) co_return false;
  co_return keep_alive && reply.framing != Framing::until_close;
}

Recorded record(const http::request<http::string_body>& request, const FakeService::Connection& c) {
  Recorded r;
  r.method = std::string(request.method_string());
  r.target = std::string(request.target());
  r.path = r.target.substr(0, r.target.find('?'));
  std::string host(request[http::field::host]);
  // An IPv6 literal keeps its brackets, as its own colons do not start a port: "[::1]:8080" gives
  // "[::1]", while "Host.test:80" gives "host.test".
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  r.host = lower(host);
  for (const auto& field : request) r.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  r.body = request.body();
  r.sni = c.sni;
  r.alpn_offered = c.alpn_offered;
  r.connection = c.id;
  return r;
}

}  // namespace

template <typename Stream>
static asio::awaitable<void> serve_requests(FakeService& service, Stream& stream, const FakeService::Connection& c,
                                            std::function<Reply(const Recorded&)> pick,
                                            std::function<asio::awaitable<void>(Stream&)> graceful_close) {
  // Lives across requests, since a read can take in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec) co_return;
    const auto& request = parser.get();
    Reply reply = pick(record(request, c));
    bool again = co_await answer(stream, reply, request.keep_alive(), request.method() == http::verb::head);
    if (!again) {
      // A lying length or a mid-body close ends abruptly; a clean end of a
      // connection-delimited body says so, as TLS wants.
      bool abrupt = reply.close_after || (reply.announced_length && reply.framing == Framing::length);
      if (!abrupt) co_await graceful_close(stream);
      co_return;
    }
  }
  (void)service;
}

// Port 0 lets the system choose, and the real port is read back at once. The thread starts last:
// its handlers use the members set up above, and the accept queued before it gives run() work,
// without which it would return immediately.
FakeService::FakeService(const TestCa* ca, FakeOptions options)
    : options_(std::move(options)),
      acceptor_(io_, options_.listen.value_or(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {
  port_ = acceptor_.local_endpoint().port();
  if (options_.tls) {
    if (!ca) throw std::invalid_argument("a TLS fake needs the test CA");
    tls_ = std::make_unique<Tls>();
    auto leaf = ca->issue(options_.names);
    tls_->context.use_certificate_chain(asio::buffer(leaf.cert_pem));
    tls_->context.use_private_key(asio::buffer(leaf.key_pem), asio::ssl::context::pem);
    // Each name is preceded by its length in one byte: "h2" and "http/1.1" become 2, "h2", 8,
    // "http/1.1". The order is our preference.
    for (const auto& p : options_.alpn) tls_->alpn_wire += static_cast<char>(p.size()) + p;
    SSL_CTX_set_alpn_select_cb(tls_->context.native_handle(), &select_alpn, nullptr);
  }
  asio::co_spawn(io_, [this]() -> asio::awaitable<void> { accept_loop(); co_return; }, asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// Open connections are dropped, not finished. Joining here makes sure no handler still runs while
// the members are destroyed.
FakeService::~FakeService() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// Starts one accept and returns; its completion starts the next. An error ends the chain, and no
// further connection is taken.
void FakeService::accept_loop() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    // The head and the body go out in separate writes; without this a client
    // waits out its delayed ACK on every reply.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::size_t id;
    {
      std::lock_guard lock(mutex_);
      // Ids begin at 1. Counting happens before the handshake, so a failed one counts as well.
      id = ++connections_;
    }
    auto pick = [this](const Recorded& r) { return this->pick(r); };
    if (tls_) {
      asio::co_spawn(io_, [this, id, pick, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
        using Stream = beast::ssl_stream<beast::tcp_stream>;
        Stream stream(beast::tcp_stream(std::move(socket)), tls_->context);
        Connection c{id, {}, {}, &tls_->alpn_wire};
        // Has to precede the handshake, during which select_alpn looks the connection up. c stays
        // in this coroutine's frame, so the pointer holds until then.
        SSL_set_ex_data(stream.native_handle(), connection_index(), &c);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
        if (ec) co_return;
        if (const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) c.sni = sni;
        const unsigned char* chosen = nullptr;
        unsigned chosen_length = 0;
        SSL_get0_alpn_selected(stream.native_handle(), &chosen, &chosen_length);
        // Without ALPN chosen is null, the view is empty and HTTP/1.1 follows.
        if (std::string_view(reinterpret_cast<const char*>(chosen), chosen ? chosen_length : 0) == "h2") {
          co_await serve_h2(stream, c, pick);
          co_return;
        }
        co_await serve_requests<Stream>(*this, stream, c, pick, [](Stream& s) -> asio::awaitable<void> {
          co_await s.async_shutdown(kTuple);
        });
      }, asio::detached);
    } else {
      asio::co_spawn(io_, [this, id, pick, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
        using Stream = beast::tcp_stream;
        Stream stream(std::move(socket));
        Connection c{id, {}, {}, nullptr};
        co_await serve_requests<Stream>(*this, stream, c, pick, [](Stream& s) -> asio::awaitable<void> {
          boost::system::error_code ignored;
          // Closes only the sending side, so the client reads the end of the body after its last
          // byte.
          s.socket().shutdown(tcp::socket::shutdown_send, ignored);
          co_return;
        });
      }, asio::detached);
    }
    accept_loop();
  });
}

// Journals first, so requests without a route show up too. Then a named host beats any host, and
// within each the full target beats the bare path: for /a?x=1 on h it tries h with /a?x=1, h with
// /a, any host with /a?x=1, any host with /a.
Reply FakeService::pick(const Recorded& request) {
  std::lock_guard lock(mutex_);
  journal_.push_back(request);
  auto find = [&](const std::string& host, const std::string& path) -> ReplyScript::Route* {
    auto it = routes_.find(RouteKey{host, request.method, path});
    return it == routes_.end() ? nullptr : it->second.get();
  };
  ReplyScript::Route* route = find(request.host, request.target);
  if (!route) route = find(request.host, request.path);
  if (!route) route = find("", request.target);
  if (!route) route = find("", request.path);
  if (!route) return Reply{.status = 404, .body = "no route for " + request.method + " " + request.path};
  if (route->used < route->replies.size()) return route->replies[route->used++];
  // Runs with mutex_ held: a handler that calls journal() or scripts a route would block on
  // itself.
  if (route->handler) return route->handler(request);
  if (!route->replies.empty()) return route->replies.back();
  return Reply{};
}

std::string FakeService::url(std::string_view host, std::string_view path, bool with_port) const {
  std::string scheme = options_.tls ? "https" : "http";
  if (with_port) return fmt::format("{}://{}:{}{}", scheme, host, port_, path);
  return fmt::format("{}://{}{}", scheme, host, path);
}

ReplyScript FakeService::route(std::string method, std::string path) {
  return route_for("", std::move(method), std::move(path));
}

// Recorded hosts are in lower case, so the key is too; method and path must match exactly.
// Scripting a key again destroys its old Route, so a ReplyScript kept from before must no longer
// be used.
ReplyScript FakeService::route_for(std::string host, std::string method, std::string path) {
  std::lock_guard lock(mutex_);
  auto& slot = routes_[RouteKey{lower(host), std::move(method), std::move(path)}];
  slot = std::make_unique<ReplyScript::Route>();  // a route scripted again starts afresh
  return ReplyScript(*this, *slot);
}

std::vector<Recorded> FakeService::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::size_t FakeService::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(journal_, [&](const Recorded& r) {
    return r.method == method && r.path == path;
  }));
}

std::size_t FakeService::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeService::clear_journal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

// --- the silent listener ---

struct SilentListener::State {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<std::shared_ptr<tcp::socket>> held;  // kept open, never answered
  mutable std::mutex mutex;
  std::size_t accepted = 0;
  std::size_t bytes = 0;
  // Shared by the sockets, as what is read is only counted and one thread runs all reads.
  std::array<char, 4096> sink{};

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      auto socket = std::make_shared<tcp::socket>(std::move(s));
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      held.push_back(socket);
      drain(socket);
      accept();
    });
  }
  // Reading on keeps a client's writes from blocking once the buffers fill. At the end or on an
  // error it stops, but held keeps the socket open.
  void drain(std::shared_ptr<tcp::socket> socket) {
    socket->async_read_some(asio::buffer(sink), [this, socket](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      {
        std::lock_guard lock(mutex);
        bytes += n;
      }
      drain(socket);
    });
  }
};

SilentListener::SilentListener() : state_(std::make_shared<State>()) {
  port_ = state_->acceptor.local_endpoint().port();
  state_->accept();
  thread_ = std::thread([state = state_] { state->io.run(); });
}

SilentListener::~SilentListener() {
  state_->io.stop();
  if (thread_.joinable()) thread_.join();
}

std::size_t SilentListener::accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::size_t SilentListener::bytes_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

void wait_for_stop_signal() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // sigwait needs these signals blocked; otherwise their default action would end the process
  // before it could return.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signal = 0;
  sigwait(&stop, &signal);
}

}  // namespace nalvo::testing
