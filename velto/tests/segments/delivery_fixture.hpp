// An engine with its disk cache in a temporary folder, the engine's media
// client on a test network with a fake HTTPS origin, and helpers to send a
// segment request and read its reply, whatever kind of body it has.
#pragma once

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "testing/stub_providers.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/src/segments/cache_key.hpp"
#include "velto/src/disk_cache/disk_sweep.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/tests/support/temp_folder.hpp"
#include "velto/tests/support/outbound_fixture.hpp"

namespace delivery_test {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace std::chrono_literals;
using velto::StreamErrorKind;
using velto::StreamProvider;

inline constexpr std::string_view kHost = "cdn.fake-media.net";

inline std::string url(std::string_view path) { return "https://" + std::string(kHost) + std::string(path); }

// A transport stream body of `size` bytes: sync bytes every 188, pattern in between.
inline std::string ts_body(std::size_t size, char fill = 'a') {
  std::string body(size, fill);
  for (std::size_t i = 0; i < size; i += 188) body[i] = 0x47;
  return body;
}

inline http::Request request(http::Verb method = http::Verb::get,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.head.method(method);
  r.head.target("/stream/x");
  for (auto& [name, value] : headers) r.head.insert(name, value);
  return r;
}

// A reply's body read to its end; an error text when the body failed.
struct ReadBody {
  std::string bytes;
  std::optional<std::string> error;
};

inline asio::awaitable<ReadBody> read_body(http::Response& reply) {
  ReadBody out;
  if (auto* text = std::get_if<std::string>(&reply.body)) {
    out.bytes = *text;
  } else if (auto* shared = std::get_if<http::StaticBody>(&reply.body)) {
    out.bytes.assign(reinterpret_cast<const char*>(shared->bytes.data()), shared->bytes.size());
  } else if (auto* file = std::get_if<http::FileBody>(&reply.body)) {
    out.bytes.resize(file->length);
    const auto got = ::pread(file->file->fd(), out.bytes.data(), file->length, static_cast<off_t>(file->offset));
    if (got != static_cast<ssize_t>(file->length)) out.error = "short file";
  } else if (auto* stream = std::get_if<http::StreamBody>(&reply.body)) {
    for (;;) {
      auto chunk = co_await stream->source->next();
      if (!chunk) {
        out.error = chunk.error().message;
        break;
      }
      if (!*chunk) break;
      out.bytes += **chunk;
    }
  }
  co_return out;
}

struct Served {
  std::optional<http::Response> reply;
  std::optional<StreamErrorKind> kind;
  ReadBody body;
  std::string header(std::string_view name) const {
    if (!reply) return "<no reply>";
    auto value = reply->header(name);
    return value ? std::string(*value) : "<none>";
  }
  int status() const { return reply ? static_cast<int>(reply->status()) : 0; }
};

// The reply of `outcome` with its body read, or its kind.
inline asio::awaitable<Served> take(velto::Result<platform::http::Response> outcome) {
  Served out;
  if (!outcome) {
    out.kind = outcome.error();
    co_return out;
  }
  out.reply = std::move(*outcome);
  out.body = co_await read_body(*out.reply);
  co_return out;
}

struct Engine {
  explicit Engine(const std::string& folder, outbound_test::Outbound& net, platform::runtime::BlockingPool& pool,
                  velto::EngineTuning tuning, std::uint64_t permits) {
    state = std::make_unique<velto::EngineState>(velto::EngineConfig{.tuning = tuning},
                                                 drevin::new_capacity_limiter(permits, permits, permits));
    state->segments.disk.emplace(velto::segments::DiskCache{folder, pool, state->caches.recent_touches});
    const std::array<velto::segments::DiskCache*, 1> caches{&*state->segments.disk};
    velto::segments::attach_disk_budget(tuning.disk_cache_bytes, caches);
    state->segments.background = net.runtime.executor();
    auto& t = state->segments.timings;
    t.capacity_wait = 200ms;
    t.chunk_wait = 300ms;
    t.fill = {300ms, 300ms, 300ms};
    resolution = std::make_shared<velto::SourceResolution>(
        *state, net.media, stubs.table(), velto::ResolutionConstants{},
        velto::upstream::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms});
  }
  std::unique_ptr<velto::EngineState> state;
  nalvo::testing::StubProviders stubs;
  std::shared_ptr<velto::SourceResolution> resolution;

  velto::segments::SharedSegmentContext context() const { return velto::segment_context_of(resolution); }
};

inline velto::EngineTuning small_tuning() {
  velto::EngineTuning tuning;
  tuning.segment_cache_bytes = 64 << 20;
  tuning.permit_cost_bytes = 8 << 20;
  tuning.prefetch_depth = 0;
  return tuning;
}

struct Fixture {
  disk_test::TempFolder folder;
  platform::runtime::BlockingPool pool{2};
  outbound_test::Outbound net;
  nalvo::testing::FakeService& origin = net.network.serve({std::string(kHost)});
  std::unique_ptr<Engine> engine;
  // Engines replaced by a restart stay until the end.
  std::vector<std::unique_ptr<Engine>> retired;

  explicit Fixture(velto::EngineTuning tuning = small_tuning(), std::uint64_t permits = 8) {
    engine = std::make_unique<Engine>(folder.str(), net, pool, tuning, permits);
  }
  // Background work (fills, prefetches) ends on its own; it is let finish,
  // so nothing parked on the runtime outlives the engines it uses.
  ~Fixture() {
    auto idle = [](const std::unique_ptr<Engine>& e) { return e->state->upstream_limiter->active() == 0; };
    eventually([&] { return idle(engine) && std::ranges::all_of(retired, idle); });
    std::this_thread::sleep_for(100ms);
    net.runtime.shutdown();
    pool.join();
  }

  velto::EngineState& state() { return *engine->state; }
  velto::StreamStats& stats() { return engine->resolution->stats; }

  // A new engine over the same folder, as after a restart.
  void restart(velto::EngineTuning tuning = small_tuning()) {
    retired.push_back(std::move(engine));
    engine = std::make_unique<Engine>(folder.str(), net, pool, tuning, 8);
  }

  Served serve(std::string_view address, http::Request r = request(), bool strip = true,
               StreamProvider provider = StreamProvider::Movy) {
    auto context = engine->context();
    return net.run([&]() -> asio::awaitable<Served> {
      co_return co_await take(
          co_await velto::serve_segment(context, address, velto::kMediaAccept, r, provider, strip));
    }());
  }

  std::string key(std::string_view address, bool strip = true) {
    return velto::segments::segment_cache_key(StreamProvider::Movy, strip, address);
  }
  bool in_memory(std::string_view address) { return state().caches.segment_cache.contains(key(address)); }

  // Files in the cache folder, by name.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Waits (bounded) until `done` holds: background work ends on its own time.
  template <typename F>
  bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  // Waits until no fill of `address` runs any more.
  bool settled(std::string_view address, bool strip = true) {
    auto fill = state().caches.segment_fills.get_or_create(key(address, strip));
    return eventually([&] {
      auto guard = velto::segments::SegmentFill::try_fill(fill);
      return guard.has_value();
    });
  }
};

}  // namespace delivery_test
