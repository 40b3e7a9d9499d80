// A tiny web server on 127.0.0.1 for the window tests: fixed pages by path, and a
// count of the requests each path received.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace nalvo_desktop::shell::testing {

class LoopbackSite {
 public:
  // `pages`: path ("/", "/next.html") -> HTML. Other paths answer 404.
  explicit LoopbackSite(std::map<std::string, std::string> pages);
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string root() const;
  int requests_for(const std::string& path) const;

 private:
  void serve();
  void answer(int connection);

  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> requests_;
  std::thread thread_;
};

}  // namespace nalvo_desktop::shell::testing
