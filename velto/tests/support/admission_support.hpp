// Small pieces the admission tests share: a clock the test moves by hand,
// requests built in memory, and running one coroutine to its end.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velto/src/layers/admission/admission_layer.hpp"
#include "velto/src/layers/admission/client_address.hpp"
#include "velto/src/layers/admission/metrics_access.hpp"
#include "velto/src/layers/admission/settings.hpp"
#include "velto/src/layers/route_policy.hpp"

namespace velto::testing {

namespace asio = boost::asio;
namespace http = platform::http;

class ManualClock {
 public:
  AdmissionClock clock() const {
    return [offset = offset_] {
      return std::chrono::steady_clock::time_point(std::chrono::hours(1)) +
             std::chrono::nanoseconds(offset->load());
    };
  }
  void advance(std::chrono::nanoseconds by) { offset_->fetch_add(by.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

inline IpAddress ip(const std::string& text) { return boost::asio::ip::make_address(text); }

using Headers = std::vector<std::pair<std::string, std::string>>;

// The policies the engine's own routes declare, by the paths the tests use.
inline RoutePolicy policy_of(std::string_view path) {
  if (path == "/health") return {.admission = AdmissionClass::Exempt, .memory_guard_exempt = true};
  if (path == "/stream/metrics" || path == "/metrics") {
    return {.admission = AdmissionClass::Metrics, .memory_guard_exempt = true};
  }
  return {};
}

// A request as the router hands it to the layers: with its route's policy.
inline http::Request request(const std::string& target, const Headers& headers = {},
                             std::optional<std::string> peer = "127.0.0.1") {
  http::Request req;
  auto tags = std::make_shared<http::Extensions>();
  tags->insert(policy_of(target));
  req.route_tags = std::move(tags);
  req.head.method(http::Verb::get);
  req.head.target(target);
  req.head.version(11);
  for (const auto& [name, value] : headers) req.head.insert(name, value);
  req.body = http::empty_source();
  if (peer) req.extensions.insert(http::PeerAddress{http::tcp::endpoint(ip(*peer), 40000)});
  return req;
}

template <typename T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

// An environment given as a table.
inline platform::env::Lookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace velto::testing
