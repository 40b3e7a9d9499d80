// The shared part of a client: one curl multi handle, the strand that alone
// touches it, the sockets curl asked us to open and the one timer curl wants.
// Internal to platform/client.
#pragma once

#include "platform/client/client.hpp"
#include "platform/client/due_timer.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform::client {

using Strand = asio::strand<asio::any_io_executor>;

class ClientCore : public std::enable_shared_from_this<ClientCore> {
 public:
  ClientCore(asio::any_io_executor executor, Options options);
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;
  ~ClientCore();

  Result<void> init();

  const Options& options() const { return options_; }
  const Strand& strand() const { return strand_; }

  // Strand only, and never from inside a curl callback: the transfer may
  // start before this returns.
  Result<void> add(CURL* easy);
  void remove(CURL* easy);

  // Strand only. An easy handle for a new transfer: one an earlier transfer
  // gave back, reset to curl's defaults, or a new one (null when curl cannot
  // make one). Reuse keeps curl's buffers, the large receive buffer among
  // them, instead of making them again for every request.
  CURL* take_easy();
  // Strand only; `easy` is no longer in the multi handle.
  void give_back(CURL* easy);

  // Called from curl's open and close socket callbacks (strand).
  curl_socket_t open_socket(const curl_sockaddr& address);
  void close_socket(curl_socket_t fd);

 private:
  struct Watch {
    explicit Watch(asio::posix::stream_descriptor d) : descriptor(std::move(d)) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_* bits curl asked for
    bool reading = false;
    bool writing = false;
    std::uint64_t id = 0;  // tells a reused descriptor number from the old one
  };

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* core, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* core);

  void set_due(long timeout_ms);
  void kick();

  void watch(curl_socket_t fd, int what);
  void arm(curl_socket_t fd, Watch& w);
  void await_ready(curl_socket_t fd, Watch& w, bool read);
  void ready(curl_socket_t fd, std::uint64_t id, bool read);
  void timer_fired();
  void act(curl_socket_t fd, int events);
  void finish_done_transfers();

  asio::any_io_executor executor_;
  Strand strand_;
  Options options_;
  CURLM* multi_ = nullptr;
  std::map<curl_socket_t, std::unique_ptr<Watch>> sockets_;
  std::uint64_t next_watch_id_ = 1;
  std::optional<DueTimer> due_;  // curl's one deadline, from init() on
  bool kick_posted_ = false;
  bool adding_ = false;          // inside curl_multi_add_handle
  bool act_after_add_ = false;   // curl asked to act at once while adding
  std::vector<CURL*> spare_easy_;
};

}  // namespace platform::client
