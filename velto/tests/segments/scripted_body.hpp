// An upstream body played from a script, for the fill and reply tests.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <string>

#include "velto/src/segments/segment_fill_task.hpp"

namespace disk_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An upstream body played from a script: chunks, then the end, a failure, or
// a stall (no piece until the reader's wait limit has passed).
struct Script {
  std::deque<std::string> chunks;
  enum class Then { end, fail, stall } then = Then::end;
  // A pause before every chunk after the first two: time for a reader to leave.
  std::chrono::milliseconds pause{0};
};

class ScriptedBody final : public velto::segments::UpstreamBody {
 public:
  explicit ScriptedBody(Script script) : script_(std::move(script)) {}
  asio::awaitable<std::expected<std::optional<std::string>, velto::segments::UpstreamFault>> next(
      std::chrono::steady_clock::duration wait_limit) override {
    using velto::segments::UpstreamFault;
    if (!script_.chunks.empty()) {
      if (++handed_ > 2 && script_.pause.count() > 0) {
        asio::steady_timer pause(co_await asio::this_coro::executor, script_.pause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      std::string chunk = std::move(script_.chunks.front());
      script_.chunks.pop_front();
      co_return std::optional<std::string>(std::move(chunk));
    }
    if (script_.then == Script::Then::end) co_return std::optional<std::string>();
    if (script_.then == Script::Then::fail) co_return std::unexpected(UpstreamFault::failed);
    asio::steady_timer limit(co_await asio::this_coro::executor, wait_limit);
    co_await limit.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::unexpected(UpstreamFault::late);
  }

 private:
  Script script_;
  int handed_ = 0;
};

}  // namespace disk_test
