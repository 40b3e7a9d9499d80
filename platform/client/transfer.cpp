// One exchange: curl easy handle set-up, head parsing, body buffering with
// back-pressure, and the read and total time limits.
#include "platform/client/transfer.hpp"

#include "platform/text/trim.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace platform::client {

namespace {

using text::trim_ascii_white_space;

constexpr long kReceiveBuffer = 256 * 1024;
// Small enough to stay in the allocator's heap and the processor's cache.
constexpr std::size_t kPieceSize = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A value that would end the header line early could smuggle a second field.
bool is_field_value(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::optional<asio::ip::address> address_of(const curl_sockaddr& a) {
  if (a.family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a.addr);
    return asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
  }
  if (a.family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a.addr);
    asio::ip::address_v6::bytes_type bytes;
    std::copy(std::begin(in6.sin6_addr.s6_addr), std::end(in6.sin6_addr.s6_addr), bytes.begin());
    return asio::ip::address_v6(bytes, in6.sin6_scope_id);
  }
  return std::nullopt;
}

std::string address_text(const asio::ip::address& a) {
  return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

bool decoded_by_curl(std::string_view coding_list) {
  std::size_t start = 0;
  while (start <= coding_list.size()) {
    auto comma = coding_list.find(',', start);
    auto coding = lower(trim_ascii_white_space(
        coding_list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (!coding.empty() && coding != "gzip" && coding != "x-gzip" && coding != "deflate" && coding != "br" &&
        coding != "zstd" && coding != "identity") {
      return false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  text = trim_ascii_white_space(text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<ClientCore> core, TransferSetup setup)
    : core_(std::move(core)),
      setup_(std::move(setup)),
      read_timer_(core_->strand()),
      total_timer_(core_->strand()),
      answer_timer_(core_->strand()),
      piece_timer_(core_->strand()) {}

Transfer::~Transfer() {
  stop();
  // Nobody may stay suspended on a transfer that no longer exists.
  if (head_waiter_) (*head_waiter_)(platform::fail(ErrorKind::cancelled, "the request was dropped"));
  if (piece_waiter_) (*piece_waiter_)(platform::fail(ErrorKind::cancelled, "the request was dropped"));
}

void Transfer::start(Deliver<HeadOutcome> on_head) {
  if (auto r = configure(); !r) {
    stop();
    on_head(std::unexpected(r.error()));
    return;
  }
  // Everything is in place before the add: curl may start, and even end,
  // the exchange before add returns.
  head_waiter_ = std::move(on_head);
  in_multi_ = true;
  arm_timers();
  if (auto r = core_->add(easy_); !r) {
    in_multi_ = false;
    fail(r.error());
  }
}

Result<void> Transfer::configure() {
  easy_ = core_->take_easy();
  if (!easy_) return platform::fail(ErrorKind::internal, "curl could not create a transfer");
  const Options& o = core_->options();
  auto set = [this](CURLoption option, auto value) { return curl_easy_setopt(easy_, option, value) == CURLE_OK; };

  bool ok = set(CURLOPT_URL, setup_.request.url.c_str()) && set(CURLOPT_PRIVATE, this) && set(CURLOPT_NOSIGNAL, 1L) &&
            set(CURLOPT_ERRORBUFFER, curl_message_) && set(CURLOPT_FOLLOWLOCATION, 0L) &&
            set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_HEADERFUNCTION, &Transfer::on_header) &&
            set(CURLOPT_HEADERDATA, this) && set(CURLOPT_WRITEFUNCTION, &Transfer::on_write) &&
            set(CURLOPT_WRITEDATA, this) && set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open) &&
            set(CURLOPT_OPENSOCKETDATA, this) && set(CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_close) &&
            set(CURLOPT_CLOSESOCKETDATA, core_.get()) && set(CURLOPT_BUFFERSIZE, kReceiveBuffer) &&
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (!ok) return platform::fail(ErrorKind::internal, "curl refused a transfer option");
  // The address is already in its one normalised form; curl must send its
  // path as it is instead of resolving dot segments a second time.
  set(CURLOPT_PATH_AS_IS, 1L);
  if (setup_.proxy) {
    // The proxy chosen for this request, and no exception list of curl's own.
    set(CURLOPT_PROXY, setup_.proxy->url.c_str());
    set(CURLOPT_NOPROXY, "");
  } else if (!o.use_environment_proxy || o.proxy) {
    // An empty proxy and a no-proxy list of "*" make curl ignore the
    // HTTP_PROXY family of environment variables entirely.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  if (o.decode) {
    set(CURLOPT_ACCEPT_ENCODING, "");
  } else {
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  set(CURLOPT_HTTP_VERSION, o.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  set(CURLOPT_TCP_NODELAY, o.tcp_nodelay ? 1L : 0L);
  if (o.tcp_keepalive_idle) {
    long idle = std::max<long>(1, static_cast<long>(o.tcp_keepalive_idle->count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, idle);
    set(CURLOPT_TCP_KEEPINTVL, idle);
  }
  if (o.pool_idle_timeout) set(CURLOPT_MAXAGE_CONN, static_cast<long>(o.pool_idle_timeout->count()));
  if (!o.ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(o.ca_pem.data()), o.ca_pem.size(), CURL_BLOB_COPY};
    if (!set(CURLOPT_CAINFO_BLOB, &blob)) return platform::fail(ErrorKind::internal, "curl refused the CA set");
  } else if (!o.ca_file.empty()) {
    set(CURLOPT_CAINFO, o.ca_file.c_str());
  }
  if (auto r = configure_method(); !r) return r;
  if (auto r = configure_headers(); !r) return r;
  return configure_connection();
}

Result<void> Transfer::configure_method() {
  const Request& r = setup_.request;
  if (!is_token(r.method)) return platform::fail(ErrorKind::invalid_request, "the request method is not a token");
  auto set = [this](CURLoption option, auto value) { curl_easy_setopt(easy_, option, value); };
  if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
    return {};
  }
  bool has_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (has_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (r.method != "GET" && r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  if (r.method == "GET" && has_body) set(CURLOPT_CUSTOMREQUEST, "GET");
  return {};
}

Result<void> Transfer::configure_headers() {
  const Options& o = core_->options();
  const Headers& given = setup_.request.headers;
  std::vector<std::string> lines;
  auto line = [](std::string_view name, std::string_view value) {
    // curl drops a field given as "name:" and sends an empty one for "name;".
    return value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
  };
  for (const auto& f : given.fields()) {
    if (!is_token(f.name) || !is_field_value(f.value)) {
      return platform::fail(ErrorKind::invalid_request, fmt::format("the header field \"{}\" is malformed", f.name));
    }
    lines.push_back(line(f.name, f.value));
  }
  for (const auto& f : o.default_headers.fields()) {
    if (!given.contains(f.name)) lines.push_back(line(f.name, f.value));
  }
  if (!o.user_agent.empty() && !given.contains("user-agent") && !o.default_headers.contains("user-agent")) {
    lines.push_back(line("User-Agent", o.user_agent));
  }
  // curl adds these on its own for bodies; we send only what was asked for.
  if (!given.contains("content-type")) lines.push_back("Content-Type:");
  if (!given.contains("expect")) lines.push_back("Expect:");
  for (const auto& l : lines) {
    curl_slist* next = curl_slist_append(header_list_, l.c_str());
    if (!next) return platform::fail(ErrorKind::internal, "out of memory for header fields");
    header_list_ = next;
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  return {};
}

Result<void> Transfer::configure_connection() {
  if (setup_.proxy) return pin_addresses(setup_.proxy->host, setup_.proxy->port, setup_.proxy->host_is_address);
  const Options& o = core_->options();
  std::uint16_t port = setup_.port;
  std::string host_part = setup_.host.find(':') != std::string::npos ? "[" + setup_.host + "]" : setup_.host;
  if (o.connect_port) {
    std::uint16_t real = o.connect_port(setup_.host, setup_.port);
    if (real != port) {
      connect_to_list_ = curl_slist_append(nullptr, fmt::format("{}:{}::{}", host_part, port, real).c_str());
      curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_list_);
      port = real;
    }
  }
  return pin_addresses(setup_.host, port, setup_.host_is_address);
}

Result<void> Transfer::pin_addresses(const std::string& host, std::uint16_t port, bool host_is_address) {
  if (host_is_address) return {};
  // The addresses our resolver chose are the only ones curl may use: pinned
  // into its cache for this name, so it never looks the name up itself.
  std::string entry = fmt::format("{}:{}:", host, port);
  for (std::size_t i = 0; i < setup_.addresses.size(); ++i) {
    if (i) entry += ',';
    entry += address_text(setup_.addresses[i]);
  }
  resolve_list_ = curl_slist_append(nullptr, entry.c_str());
  if (!resolve_list_) return platform::fail(ErrorKind::internal, "out of memory for the address list");
  curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_list_);
  return {};
}

void Transfer::arm_timers() {
  const Options& o = core_->options();
  if (setup_.deadline) {
    total_timer_.expires_at(*setup_.deadline);
    total_timer_.async_wait(asio::bind_executor(strand(), [weak = self_](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        self->fail(Error{ErrorKind::timeout, "the request took longer than its time limit"});
      }
    }));
  }
  if (setup_.answer_deadline) {
    answer_timer_.expires_at(*setup_.answer_deadline);
    answer_timer_.async_wait(asio::bind_executor(strand(), [weak = self_](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock(); self && !self->head_done_) {
        self->fail(Error{ErrorKind::timeout, "no answer came within the time limit"});
      }
    }));
  }
  if (o.read_timeout) {
    last_read_ = Clock::now();
    watch_reads();
  }
}

// One timer checks the time since the last byte, instead of restarting a
// timer on every piece of a fast body.
void Transfer::watch_reads() {
  if (read_timer_armed_ || !in_multi_) return;
  read_timer_armed_ = true;
  read_timer_.expires_at(last_read_ + *core_->options().read_timeout);
  read_timer_.async_wait(asio::bind_executor(strand(), [weak = self_](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    self->read_timer_armed_ = false;
    if (!ec) self->read_timer_fired();
  }));
}

void Transfer::read_timer_fired() {
  if (!in_multi_ || paused_) return;  // a paused transfer waits for our reader, not the server
  if (Clock::now() - last_read_ >= *core_->options().read_timeout) {
    fail(Error{ErrorKind::timeout, head_done_ ? "the server stopped sending the body" : "the server did not answer in time"});
    return;
  }
  watch_reads();
}

void Transfer::want_piece(Deliver<PieceOutcome> on_piece, std::optional<Clock::duration> limit) {
  if (!pieces_.empty()) {
    on_piece(PieceOutcome(std::optional<std::string>(take_piece())));
    resume_reading();
    return;
  }
  if (failure_) {
    on_piece(std::unexpected(*failure_));
    return;
  }
  if (ended_) {
    on_piece(PieceOutcome(std::optional<std::string>()));
    return;
  }
  piece_waiter_ = std::move(on_piece);
  piece_due_.reset();
  if (limit) watch_piece(Clock::now() + *limit);
  resume_reading();
}

void Transfer::watch_piece(Clock::time_point due) {
  piece_due_ = due;
  // Waits of one reader share one limit, so an armed wait is rarely later.
  if (!piece_timer_armed_ || due < piece_timer_.expiry()) arm_piece_timer(due);
}

void Transfer::arm_piece_timer(Clock::time_point at) {
  piece_timer_armed_ = true;
  // Moving the expiry cancels a wait in flight; its handler leaves the flag
  // to the wait armed here.
  piece_timer_.expires_at(at);
  piece_timer_.async_wait(asio::bind_executor(strand(), [weak = self_](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self || ec) return;
    self->piece_timer_armed_ = false;
    self->piece_timer_fired();
  }));
}

void Transfer::piece_timer_fired() {
  if (!piece_waiter_ || !piece_due_) return;
  if (Clock::now() < *piece_due_) {
    arm_piece_timer(*piece_due_);
    return;
  }
  end(Error{ErrorKind::late_piece, "no body bytes came within the wait limit"});
}

std::string Transfer::take_piece() {
  std::string piece = std::move(pieces_.front());
  pieces_.pop_front();
  buffered_ -= piece.size();
  return piece;
}

void Transfer::resume_reading() {
  // Waiting until half the buffer is free keeps pause and resume from
  // alternating on every piece.
  if (!paused_ || !in_multi_ || buffered_ > core_->options().body_buffer / 2) return;
  paused_ = false;
  if (core_->options().read_timeout) {
    last_read_ = Clock::now();
    watch_reads();
  }
  // May hand us the held-back bytes through on_write before it returns.
  if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) {
    fail(Error{ErrorKind::internal, "curl could not resume the transfer"});
  }
}

void Transfer::end(Error why) {
  stop();
  pieces_.clear();
  buffered_ = 0;
  if (!failure_ && !ended_) failure_ = why;
  if (head_waiter_) std::exchange(head_waiter_, std::nullopt).value()(std::unexpected(why));
  if (piece_waiter_) std::exchange(piece_waiter_, std::nullopt).value()(std::unexpected(why));
}

void Transfer::fail(Error why) {
  stop();
  if (!failure_) failure_ = why;
  if (head_waiter_) std::exchange(head_waiter_, std::nullopt).value()(std::unexpected(*failure_));
  if (piece_waiter_ && pieces_.empty()) {
    std::exchange(piece_waiter_, std::nullopt).value()(std::unexpected(*failure_));
  }
}

void Transfer::done(CURLcode code) {
  if (code != CURLE_OK) {
    fail(failure_of(code));
    return;
  }
  if (!head_done_) {
    fail(Error{ErrorKind::protocol, "the exchange ended without an answer"});
    return;
  }
  stop();
  ended_ = true;
  if (piece_waiter_ && pieces_.empty()) {
    std::exchange(piece_waiter_, std::nullopt).value()(PieceOutcome(std::optional<std::string>()));
  }
}

void Transfer::stop() {
  if (easy_) {
    if (in_multi_) core_->remove(easy_);
    // A transfer let go of off the strand (a loop torn down with it pending)
    // must not touch the core's spares.
    if (strand().running_in_this_thread()) {
      core_->give_back(easy_);
    } else {
      curl_easy_cleanup(easy_);
    }
    easy_ = nullptr;
  }
  in_multi_ = false;
  curl_slist_free_all(header_list_);
  curl_slist_free_all(resolve_list_);
  curl_slist_free_all(connect_to_list_);
  header_list_ = resolve_list_ = connect_to_list_ = nullptr;
  read_timer_.cancel();
  total_timer_.cancel();
  answer_timer_.cancel();
  piece_timer_.cancel();
}

Error Transfer::failure_of(CURLcode code) const {
  std::string detail = curl_message_[0] ? std::string(curl_message_) : std::string(curl_easy_strerror(code));
  std::string where = fmt::format("{}:{}", setup_.host, setup_.port);
  if (refused_ && (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT)) {
    return Error{ErrorKind::refused_address, fmt::format("connecting to {} is not allowed", refused_->to_string())};
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error{ErrorKind::timeout, fmt::format("{} timed out: {}", where, detail)};
    case CURLE_COULDNT_CONNECT:
      return Error{ErrorKind::connect, fmt::format("could not connect to {}: {}", where, detail)};
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error{ErrorKind::resolve, fmt::format("{} could not be resolved: {}", setup_.host, detail)};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return Error{ErrorKind::tls, fmt::format("TLS with {} failed: {}", where, detail)};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error{ErrorKind::invalid_request, fmt::format("the request cannot be sent: {}", detail)};
    default:
      break;
  }
  if (head_done_) return Error{ErrorKind::body, fmt::format("the body from {} broke off: {}", where, detail)};
  if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING) {
    return Error{ErrorKind::connect, fmt::format("the connection to {} broke: {}", where, detail)};
  }
  return Error{ErrorKind::protocol, fmt::format("bad answer from {}: {}", where, detail)};
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
}

std::size_t Transfer::header_line(std::string_view line) {
  const std::size_t consumed = line.size();
  if (head_done_) return consumed;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer or the final one.
    head_ = Head{};
    auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      auto code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status);
    }
    head_.status = status;
    return consumed;
  }
  if (line.empty()) {
    if (head_.status >= 200) finish_head();
    return consumed;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !head_.headers.empty()) {
    return consumed;  // obsolete line folding: ignored
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return consumed;
  head_.headers.add(lower(trim_ascii_white_space(line.substr(0, colon))),
                    std::string(trim_ascii_white_space(line.substr(colon + 1))));
  return consumed;
}

void Transfer::finish_head() {
  head_done_ = true;
  long version = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  head_.version = version == CURL_HTTP_VERSION_2_0 ? HttpVersion::http2
                  : version == CURL_HTTP_VERSION_1_0 ? HttpVersion::http1_0
                                                     : HttpVersion::http1_1;
  auto coding = head_.headers.get("content-encoding");
  bool decoded = core_->options().decode && coding && decoded_by_curl(*coding);
  if (decoded) {
    // The body we hand out is the decoded one; these described the encoded.
    head_.headers.remove("content-encoding");
    head_.headers.remove("content-length");
  } else if (!head_.headers.contains("transfer-encoding") && setup_.request.method != "HEAD" &&
             head_.status != 204 && head_.status != 304) {
    if (auto length = head_.headers.get("content-length")) head_.exact_size = parse_length(*length);
  }
  answer_timer_.cancel();
  last_read_ = Clock::now();
  if (head_waiter_) std::exchange(head_waiter_, std::nullopt).value()(HeadOutcome(head_));
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->body_bytes(data, size * count);
}

std::size_t Transfer::body_bytes(const char* data, std::size_t size) {
  if (!head_done_ || failure_) return 0;  // aborts the exchange
  if (size == 0) return 0;                 // a reader is never handed an empty piece
  if (buffered_ >= core_->options().body_buffer) {
    // curl keeps these bytes and offers them again once unpaused.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (pieces_.empty() || pieces_.back().size() + size > pieces_.back().capacity()) {
    pieces_.emplace_back().reserve(std::max(size, kPieceSize));
  }
  pieces_.back().append(data, size);
  buffered_ += size;
  last_read_ = Clock::now();
  if (piece_waiter_) hand_over_soon();
  return size;
}

// curl hands over what one read brought in several calls (a TLS record each)
// before the action that read it returns. Handing the waiter the bytes once
// it has makes them one piece, and the reader one step instead of several.
void Transfer::hand_over_soon() {
  if (hand_over_posted_) return;
  auto self = self_.lock();
  if (!self) return;
  hand_over_posted_ = true;
  asio::post(strand(), [self = std::move(self)] {
    self->hand_over_posted_ = false;
    if (!self->piece_waiter_ || self->pieces_.empty()) return;
    std::exchange(self->piece_waiter_, std::nullopt).value()(PieceOutcome(std::optional<std::string>(self->take_piece())));
    self->resume_reading();
  });
}

curl_socket_t Transfer::on_open(void* self, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(self);
  auto ip = address_of(*address);
  const auto& check = t->core_->options().address_check;
  if (!ip || (check && !check(*ip))) {
    if (ip) t->refused_ = *ip;
    return CURL_SOCKET_BAD;
  }
  return t->core_->open_socket(*address);
}

int Transfer::on_close(void* core, curl_socket_t fd) {
  static_cast<ClientCore*>(core)->close_socket(fd);
  return 0;
}

}  // namespace platform::client
