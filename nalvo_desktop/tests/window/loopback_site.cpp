/*
 * Serves a fixed map of pages over HTTP from one background thread, one connection at a time. The
 * thread accepts, reads the request, counts its target and replies, while the test reads the
 * counts under the same mutex. The destructor ends the thread before it closes the listening
 * socket.
 */
#include "loopback_site.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace nalvo_desktop::shell::testing {

LoopbackSite::LoopbackSite(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test site: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve() needs the listening socket.
  thread_ = std::thread([this] { serve(); });
}

LoopbackSite::~LoopbackSite() {
  // Shutting the socket down wakes a blocked accept on Linux, and the flag then ends the loop.
  // Closing waits for the join, so the thread never accepts on a closed or reused descriptor.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string LoopbackSite::root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

int LoopbackSite::requests_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  // A path never requested gives 0 and adds no entry.
  return found == requests_.end() ? 0 : found->second;
}

void LoopbackSite::serve() {
  while (!stopping_) {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void LoopbackSite::answer(int connection) {
  // One request per connection; the head of a browser's GET fits one read.
  char buffer[8192];
  const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
  if (received <= 0) return;
  std::istringstream head(std::string(buffer, static_cast<size_t>(received)));
  std::string method, target;
  head >> method >> target;
  {
    std::lock_guard lock(mutex_);
    // Counted before the reply is sent, and for unknown targets too, so a page that has loaded is
    // already in the count.
    ++requests_[target];
  }
  // The target is matched whole, so a query string makes it a different key.
  const auto page = pages_.find(target);
  const bool found = page != pages_.end();
  const std::string body = found ? page->second : "not found";
  // The no-store header keeps reloads from being answered out of a cache, which would leave the
  // counts unchanged.
  const std::string reply = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                            "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store"
                            "\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < reply.size()) {
    // A send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace nalvo_desktop::shell::testing
