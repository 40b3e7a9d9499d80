// The multi handle driven by Asio: curl tells us which sockets it wants to
// read or write and when its timer is due; we wait for that with Asio and call
// curl_multi_socket_action on the strand.
#include "platform/client/client_core.hpp"

#include "platform/client/transfer.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace platform::client {

namespace {

Result<void> global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return platform::fail(ErrorKind::internal, std::string("curl could not start: ") + curl_easy_strerror(code));
  }
  return {};
}

}  // namespace

ClientCore::ClientCore(asio::any_io_executor executor, Options options)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      options_(std::move(options)) {}

ClientCore::~ClientCore() {
  for (CURL* easy : spare_easy_) curl_easy_cleanup(easy);
  // Cleaning the multi handle closes the pooled connections through
  // close_socket, which still needs the socket table.
  if (multi_) curl_multi_cleanup(multi_);
  for (auto& [fd, watch] : sockets_) {
    watch->descriptor.release();
    ::close(fd);
  }
}

Result<void> ClientCore::init() {
  if (auto r = global_init(); !r) return r;
  // Made here, not in the constructor, for the weak reference it keeps: the
  // last owner may let the core go on another thread while a deadline fires.
  due_.emplace(strand_, weak_from_this(), [this] { timer_fired(); });
  multi_ = curl_multi_init();
  if (!multi_) return platform::fail(ErrorKind::internal, "curl could not create a multi handle");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  if (options_.max_idle_connections) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(*options_.max_idle_connections));
  }
  return {};
}

Result<void> ClientCore::add(CURL* easy) {
  adding_ = true;
  CURLMcode code = curl_multi_add_handle(multi_, easy);
  adding_ = false;
  if (code != CURLM_OK) {
    act_after_add_ = false;
    return platform::fail(ErrorKind::internal, std::string("curl refused the transfer: ") + curl_multi_strerror(code));
  }
  // curl wants to start the transfer at once. Adding is never done from
  // inside a curl callback, so it can start here rather than one turn of
  // the loop later.
  if (std::exchange(act_after_add_, false)) act(CURL_SOCKET_TIMEOUT, 0);
  return {};
}

void ClientCore::remove(CURL* easy) { curl_multi_remove_handle(multi_, easy); }

CURL* ClientCore::take_easy() {
  if (spare_easy_.empty()) return curl_easy_init();
  CURL* easy = spare_easy_.back();
  spare_easy_.pop_back();
  return easy;
}

void ClientCore::give_back(CURL* easy) {
  // As many as run at once in a busy moment; beyond that they go.
  constexpr std::size_t kMaxSpare = 32;
  if (spare_easy_.size() >= kMaxSpare) {
    curl_easy_cleanup(easy);
    return;
  }
  // Every option back to its default, so that nothing of the last request
  // (its headers, its private pointer, its method) reaches the next one.
  curl_easy_reset(easy);
  spare_easy_.push_back(easy);
}

curl_socket_t ClientCore::open_socket(const curl_sockaddr& address) {
  int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  boost::system::error_code ec;
  asio::posix::stream_descriptor descriptor(strand_);
  descriptor.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  auto watch = std::make_unique<Watch>(std::move(descriptor));
  watch->id = next_watch_id_++;
  sockets_[fd] = std::move(watch);
  return fd;
}

void ClientCore::close_socket(curl_socket_t fd) {
  if (auto it = sockets_.find(fd); it != sockets_.end()) {
    // Releasing takes the descriptor out of the reactor before the number
    // can be handed out again.
    it->second->descriptor.release();
    sockets_.erase(it);
  }
  ::close(fd);
}

int ClientCore::on_socket(CURL*, curl_socket_t fd, int what, void* core, void*) {
  static_cast<ClientCore*>(core)->watch(fd, what);
  return 0;
}

int ClientCore::on_timer(CURLM*, long timeout_ms, void* core) {
  static_cast<ClientCore*>(core)->set_due(timeout_ms);
  return 0;
}

void ClientCore::set_due(long timeout_ms) {
  if (timeout_ms < 0) {
    due_->clear();
  } else if (timeout_ms == 0) {
    // "As soon as possible": curl may not be called back from inside its own
    // callback, so the action waits for the add to return, or is posted.
    due_->clear();
    if (adding_) {
      act_after_add_ = true;
    } else {
      kick();
    }
  } else {
    due_->set(DueTimer::Clock::now() + std::chrono::milliseconds(timeout_ms));
  }
}

void ClientCore::kick() {
  if (kick_posted_) return;
  kick_posted_ = true;
  asio::post(strand_, [weak = weak_from_this()] {
    auto core = weak.lock();
    if (!core) return;
    core->kick_posted_ = false;
    core->act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void ClientCore::watch(curl_socket_t fd, int what) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  Watch& w = *it->second;
  w.wanted = what == CURL_POLL_REMOVE ? 0 : what;
  arm(fd, w);
}

void ClientCore::arm(curl_socket_t fd, Watch& w) {
  if ((w.wanted & CURL_POLL_IN) && !w.reading) await_ready(fd, w, true);
  if ((w.wanted & CURL_POLL_OUT) && !w.writing) await_ready(fd, w, false);
}

void ClientCore::await_ready(curl_socket_t fd, Watch& w, bool read) {
  (read ? w.reading : w.writing) = true;
  auto kind = read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
  w.descriptor.async_wait(kind, asio::bind_executor(strand_, [weak = weak_from_this(), fd, id = w.id, read](boost::system::error_code ec) {
    auto core = weak.lock();
    if (!core) return;
    auto it = core->sockets_.find(fd);
    if (it == core->sockets_.end() || it->second->id != id) return;
    (read ? it->second->reading : it->second->writing) = false;
    if (ec) return;
    core->ready(fd, id, read);
  }));
}

void ClientCore::ready(curl_socket_t fd, std::uint64_t id, bool read) {
  auto wanted = [&] {
    auto it = sockets_.find(fd);
    if (it == sockets_.end() || it->second->id != id) return static_cast<Watch*>(nullptr);
    return it->second.get();
  };
  Watch* w = wanted();
  if (!w || !(w->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;
  act(fd, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);

  // curl may have closed the socket or changed its wishes meanwhile.
  w = wanted();
  if (!w || !(w->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;
  if (read ? w->reading : w->writing) return;
  // Asio waits for readiness edge by edge, while curl expects to hear of a
  // socket for as long as it stays ready. A new wait re-arms the descriptor
  // in the reactor, which reports it at once if it is still ready.
  await_ready(fd, *w, read);
}

void ClientCore::timer_fired() { act(CURL_SOCKET_TIMEOUT, 0); }

void ClientCore::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  finish_done_transfers();
}

void ClientCore::finish_done_transfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    if (transfer) transfer->done(code);
  }
}

}  // namespace platform::client
