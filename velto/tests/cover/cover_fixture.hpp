// The engine's router with its cover route on a test network: a fake image
// host over TLS under a public-looking name, the cover folder in a temporary
// folder, and raw HTTP exchanges with the route as the page makes them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/blocking_pool.hpp"
#include "platform/tests/http/test_server.hpp"
#include "velto/src/cover/cover_disk.hpp"
#include "velto/src/engine/routes.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/disk_cache/disk_sweep.hpp"
#include "velto/src/disk_cache/entry_file.hpp"
#include "velto/tests/support/temp_folder.hpp"
#include "velto/tests/support/outbound_fixture.hpp"
#include "velto/tests/support/proxy_key_encoder.hpp"

namespace cover_test {

namespace http = platform::http;
using namespace std::chrono_literals;

inline constexpr std::string_view kImageHost = "image.fake-tmdb.net";

inline std::string image_url(std::string_view path) { return "https://" + std::string(kImageHost) + std::string(path); }

// The address the page builds: the route, the key, a final "/".
inline std::string cover_path(std::string_view url, std::string_view query = "") {
  return "/!cover!/" + velto::testing::encode_key(url) + "/" + std::string(query);
}

// A small image: the PNG signature and some bytes.
inline std::string png_bytes(std::size_t size = 300) {
  std::string body = "\x89PNG\r\n\x1a\n";
  for (std::size_t i = body.size(); i < size; ++i) body.push_back(static_cast<char>('a' + i % 26));
  body.resize(size);
  return body;
}

struct Engine {
  std::shared_ptr<velto::EngineState> state;
  std::unique_ptr<http::testing::TestServer> server;
};

struct Fixture {
  disk_test::TempFolder folder;
  static constexpr int kPoolThreads = 2;
  platform::runtime::BlockingPool pool{kPoolThreads};
  outbound_test::Outbound net;
  nalvo::testing::FakeService& images = net.network.serve({std::string(kImageHost)});
  std::unique_ptr<Engine> engine;
  // Engines replaced by a restart stay until the end.
  std::vector<std::unique_ptr<Engine>> retired;

  // The disk budget the cover folder is held to, as the engine holds it.
  std::uint64_t disk_budget;

  explicit Fixture(std::uint64_t disk_budget_bytes = 1ull << 30) : disk_budget(disk_budget_bytes) {
    engine = start();
  }
  // The client's threads hand their last completions to the servers' loops,
  // so they stop first; the disk jobs end before the folder goes.
  ~Fixture() {
    net.runtime.shutdown();
    pool.join();
    engine.reset();
    retired.clear();
  }

  std::unique_ptr<Engine> start() {
    velto::EngineTuning tuning;
    tuning.cover_cache_bytes = 64 << 20;
    tuning.segment_cache_bytes = 1 << 20;
    auto state = std::make_shared<velto::EngineState>(
        velto::EngineConfig{.tuning = tuning, .proxy_hosts = velto::ProxyHostAllowlist({"fake-tmdb.net"})},
        drevin::new_capacity_limiter(4, 4, 4));
    state->clients.media_client = std::make_shared<platform::client::Client>(net.media);
    state->cover_disk.emplace(velto::segments::DiskCache{folder.str(), pool, state->caches.recent_touches});
    const std::array<velto::segments::DiskCache*, 1> caches{&*state->cover_disk};
    velto::segments::attach_disk_budget(disk_budget, caches);
    auto server = std::make_unique<http::testing::TestServer>(*velto::build_stream_router(state).into_handler());
    return std::make_unique<Engine>(Engine{std::move(state), std::move(server)});
  }

  // A new engine over the same folder, as after a restart; it lists the
  // folder as the engine does when it starts.
  void restart() {
    retired.push_back(std::move(engine));
    engine = start();
    velto::segments::load_disk_index(*state().cover_disk);
    drain_pool();
  }

  velto::EngineState& state() { return *engine->state; }

  std::string send(const std::string& method, const std::string& target, const std::string& extra = "") {
    return engine->server->exchange(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                    extra + "\r\n");
  }
  std::string get(std::string_view url, const std::string& extra = "") { return send("GET", cover_path(url), extra); }

  std::filesystem::path file_of(std::string_view url) {
    return velto::segments::cache_file_path(folder.str(), velto::cover::cover_disk_key(url));
  }
  bool in_memory(std::string_view url) { return state().caches.cover_cache.contains(std::string(url)); }

  // Files in the cover folder, by name.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Waits (bounded) until `done` holds: the disk write runs detached.
  template <typename F>
  bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // Lets every job already handed to the pool finish: one marker per thread,
  // each holding its thread until all are held, so no earlier job still runs.
  void drain_pool() {
    // Shared: a marker may still be leaving the latch when this returns.
    auto all_held = std::make_shared<std::latch>(kPoolThreads);
    for (int i = 0; i < kPoolThreads; ++i) boost::asio::post(pool, [all_held] { all_held->arrive_and_wait(); });
    all_held->wait();
  }
};

inline std::string header_value(const std::string& reply, std::string_view name) {
  const auto head = reply.substr(0, reply.find("\r\n\r\n"));
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const auto end = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos && colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) {
        same = same && std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return line.substr(colon + 2);
    }
    at = end;
  }
  return "<none>";
}

// The names of the head's fields, lower-cased, in order.
inline std::vector<std::string> header_names(const std::string& reply) {
  std::vector<std::string> names;
  const auto head = reply.substr(0, reply.find("\r\n\r\n"));
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const auto end = head.find("\r\n", at + 2);
    auto line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    auto name = line.substr(0, line.find(':'));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
    at = end;
  }
  return names;
}

}  // namespace cover_test
