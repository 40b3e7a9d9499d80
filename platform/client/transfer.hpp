// One exchange on the multi handle: the curl easy handle, its callbacks, the
// head as it arrives, the body pieces not yet taken by the reader, and the
// one waiter (for the head or for the next piece). Internal to platform/client;
// every member function runs on the client's strand.
#pragma once

#include "platform/client/client_core.hpp"

#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include <deque>
#include <functional>

namespace platform::client {

struct Head {
  int status = 0;
  Headers headers;
  HttpVersion version = HttpVersion::http1_1;
  std::optional<std::uint64_t> exact_size;
};

template <typename T>
using Deliver = std::move_only_function<void(T)>;
using HeadOutcome = Result<Head>;
using PieceOutcome = Result<std::optional<std::string>>;
using Clock = std::chrono::steady_clock;

// What one hop sends and where it connects.
struct TransferSetup {
  Request request;
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool host_is_address = false;
  std::vector<asio::ip::address> addresses;
  std::optional<Clock::time_point> deadline;         // the whole request's
  std::optional<Clock::time_point> answer_deadline;  // for the head of the final answer
  // The proxy the request goes through; `addresses` are then the proxy's.
  std::optional<ProxyHop> proxy;
};

class Transfer {
 public:
  Transfer(std::shared_ptr<ClientCore> core, TransferSetup setup);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  const Strand& strand() const { return core_->strand(); }
  void set_self(std::weak_ptr<Transfer> self) { self_ = std::move(self); }

  void start(Deliver<HeadOutcome> on_head);
  // With a `limit`, a piece that does not come within it ends the exchange
  // with late_piece.
  void want_piece(Deliver<PieceOutcome> on_piece, std::optional<Clock::duration> limit = std::nullopt);
  // Stops the exchange; whoever waits gets `why`, buffered bytes are dropped.
  void end(Error why);
  // curl reports the exchange finished with `code`.
  void done(CURLcode code);

 private:
  Result<void> configure();
  Result<void> configure_method();
  Result<void> configure_headers();
  Result<void> configure_connection();
  // Pins the resolver's addresses for (host, port) into curl.
  Result<void> pin_addresses(const std::string& host, std::uint16_t port, bool host_is_address);
  void arm_timers();
  void watch_reads();
  void read_timer_fired();
  void watch_piece(Clock::time_point due);
  void arm_piece_timer(Clock::time_point at);
  void piece_timer_fired();
  void resume_reading();
  void hand_over_soon();
  void finish_head();
  std::string take_piece();
  void fail(Error why);
  void stop();
  Error failure_of(CURLcode code) const;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* core, curl_socket_t fd);
  std::size_t header_line(std::string_view line);
  std::size_t body_bytes(const char* data, std::size_t size);

  std::shared_ptr<ClientCore> core_;
  std::weak_ptr<Transfer> self_;
  TransferSetup setup_;
  CURL* easy_ = nullptr;
  bool in_multi_ = false;
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  curl_slist* connect_to_list_ = nullptr;
  char curl_message_[CURL_ERROR_SIZE] = {};

  Head head_;
  bool head_done_ = false;
  std::optional<Deliver<HeadOutcome>> head_waiter_;

  // Body bytes not yet taken, in pieces of bounded size: a piece is filled
  // in place and handed over whole, so bytes are copied once and large
  // buffers are never regrown.
  std::deque<std::string> pieces_;
  std::size_t buffered_ = 0;
  bool paused_ = false;
  bool ended_ = false;
  std::optional<Error> failure_;
  std::optional<asio::ip::address> refused_;
  std::optional<Deliver<PieceOutcome>> piece_waiter_;
  bool hand_over_posted_ = false;

  asio::steady_timer read_timer_;
  bool read_timer_armed_ = false;
  Clock::time_point last_read_;
  asio::steady_timer total_timer_;
  asio::steady_timer answer_timer_;  // stopped by the head

  // The waiting reader's deadline for its piece, if it gave one. Like the
  // read timer, one wait is kept armed and checks the deadline when it fires.
  asio::steady_timer piece_timer_;
  bool piece_timer_armed_ = false;
  std::optional<Clock::time_point> piece_due_;
};

}  // namespace platform::client
