// Scripted stand-ins for the stream providers: each answers after a delay
// with a source or a failure kind (or never answers), and counts how often it
// was called, how many calls run at once and how many were cancelled. A
// StubProviders set fills the engine's provider table, so tests of source
// resolution, the stream surface and segment delivery can run without any
// real provider. Header-only: it is built into the test programs that use
// it, which link the engine themselves.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"
#include "velto/src/sources/source_generation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace nalvo::testing {

// One scripted answer. A hanging answer waits until it is cancelled.
struct StubAnswer {
  std::chrono::milliseconds delay{0};
  std::variant<velto::ResolvedSource, velto::StreamErrorKind> outcome = velto::StreamErrorKind::NotFound;
  bool hang = false;
};

// A master playlist text with one variant per height.
inline std::string master_with_heights(const std::vector<std::uint32_t>& heights) {
  std::string text = "#EXTM3U\n";
  for (std::size_t i = 0; i < heights.size(); ++i) {
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1'000'000 * (i + 1)) +
            ",RESOLUTION=" + std::to_string(heights[i] * 16 / 9) + "x" + std::to_string(heights[i]) + "\n";
    text += "v" + std::to_string(i) + ".m3u8\n";
  }
  return text;
}

// A finished source of `provider` whose master offers `heights`.
inline velto::ResolvedSource finished_source(velto::StreamProvider provider, std::string url,
                                             std::vector<std::uint32_t> heights = {1080}) {
  velto::ResolvedSource source;
  source.provider = provider;
  source.url = std::move(url);
  source.candidate_key = "stub";
  return velto::stamp_source_generation(std::move(source),
                                        std::make_shared<const std::string>(master_with_heights(heights)));
}

// A bare candidate that still needs its readiness check (empty master text).
inline velto::ResolvedSource bare_candidate(velto::StreamProvider provider, std::string url) {
  velto::ResolvedSource source;
  source.provider = provider;
  source.url = std::move(url);
  source.candidate_key = "stub";
  return source;
}

class StubProvider {
 public:
  // Appends an answer. Call n gets answer n; the last one repeats for every
  // later call (and an answer appended later serves the calls from then on).
  StubProvider& answer(StubAnswer a) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(a));
    return *this;
  }
  StubProvider& succeed(velto::ResolvedSource source, std::chrono::milliseconds delay = {}) {
    return answer({delay, std::move(source)});
  }
  StubProvider& fail(velto::StreamErrorKind kind, std::chrono::milliseconds delay = {}) {
    return answer({delay, kind});
  }
  StubProvider& hang() { return answer({.hang = true}); }

  std::size_t calls() const { return calls_.load(); }
  std::size_t running() const { return running_.load(); }
  std::size_t peak() const { return peak_.load(); }
  std::size_t cancelled() const { return cancelled_.load(); }

  boost::asio::awaitable<velto::Result<velto::ResolvedSource>> run() {
    namespace asio = boost::asio;
    StubAnswer a = next_answer();
    Running running(*this);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (a.hang) {
      timer.expires_at(std::chrono::steady_clock::time_point::max());
    } else {
      timer.expires_after(a.delay);
    }
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(velto::StreamErrorKind::Upstream);
    running.finished = true;
    if (auto* kind = std::get_if<velto::StreamErrorKind>(&a.outcome)) co_return std::unexpected(*kind);
    co_return std::get<velto::ResolvedSource>(a.outcome);
  }

 private:
  struct Running {
    explicit Running(StubProvider& p) : provider(p) {
      std::size_t now = ++provider.running_;
      std::size_t peak = provider.peak_.load();
      while (now > peak && !provider.peak_.compare_exchange_weak(peak, now)) {
      }
    }
    // Also runs when the call's frame is destroyed mid-wait.
    ~Running() {
      --provider.running_;
      if (!finished) ++provider.cancelled_;
    }
    StubProvider& provider;
    bool finished = false;
  };

  StubAnswer next_answer() {
    std::size_t call = calls_++;
    std::lock_guard lock(mutex_);
    if (script_.empty()) return {};
    return script_[std::min(call, script_.size() - 1)];
  }

  std::mutex mutex_;
  std::vector<StubAnswer> script_;
  std::atomic<std::size_t> calls_{0}, running_{0}, peak_{0}, cancelled_{0};
};

// One stub per provider kind; framex movie servers share one stub.
class StubProviders {
 public:
  StubProvider& operator[](velto::StreamProvider provider) { return *stubs_[velto::provider_index(provider)]; }

  velto::ProviderTable table() {
    velto::ProviderTable table;
    for (std::size_t i = 0; i < table.size(); ++i) {
      table[i] = [stub = stubs_[i]](const velto::ProviderContext&, const velto::StreamRequest&,
                                    velto::StreamProvider) { return stub->run(); };
    }
    return table;
  }

 private:
  std::array<std::shared_ptr<StubProvider>, velto::kProviderKinds> stubs_ = [] {
    std::array<std::shared_ptr<StubProvider>, velto::kProviderKinds> all;
    for (auto& s : all) s = std::make_shared<StubProvider>();
    return all;
  }();
};

}  // namespace nalvo::testing
