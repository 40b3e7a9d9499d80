// Per-host cooldowns for the three outside services the movy provider leans
// on. They answer refusals and rate limits; after one, the engine leaves that
// host alone until its "retry-after" has passed, failing requests to it at
// once as rate limited instead of sending them.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "platform/text/weburl.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velto::upstream {

struct CooldownConstants {
  std::chrono::seconds default_wait{60};
  std::chrono::seconds shortest_wait{1};
  // One answer must not silence a host for the rest of the process: a
  // "retry-after" of days or a far-future date is held to this.
  std::chrono::seconds longest_wait{15 * 60};
  // Used when now + wait cannot be represented (only reachable with a
  // longest_wait beyond the clock's range).
  std::chrono::seconds unrepresentable_wait{365 * 24 * 3600};
};

struct CooldownClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

// Host text -> end of its cooldown. At most one entry per cooled host; entries
// are overwritten, never removed.
using CooldownMap = std::unordered_map<std::string, std::chrono::steady_clock::time_point>;

// Runs a function on the process's cooldown map under its lock. The lock is
// held for one lookup or one lookup-and-store, never across a wait. The
// engine passes its state's table; tests pass a table of their own.
using CooldownAccess = std::function<void(const std::function<void(CooldownMap&)>&)>;

struct CooldownTable {
  std::mutex mutex;
  CooldownMap ends;

  CooldownAccess access() {
    return [this](const std::function<void(CooldownMap&)>& f) {
      std::lock_guard lock(mutex);
      f(ends);
    };
  }
};

class MovyCooldowns {
 public:
  // `hosts`: the movy API host, the movy lookup host and the subtitle search
  // host, those configured (lower case, no port). An empty list cools nothing.
  MovyCooldowns(std::vector<std::string> hosts, CooldownAccess table, CooldownClocks clocks = {},
                CooldownConstants constants = {});
  MovyCooldowns(std::vector<std::string> hosts, CooldownTable& table, CooldownClocks clocks = {},
                CooldownConstants constants = {})
      : MovyCooldowns(std::move(hosts), table.access(), std::move(clocks), constants) {}

  // RateLimited while the URL's host cools down; nothing otherwise.
  std::optional<StreamErrorKind> check_movy_cooldown(const platform::weburl::Url& url) const;

  // For an answer from a cooled host: 403 and 503 start a cooldown and yield
  // Upstream, 429 starts one and yields RateLimited. `final_url` is the address
  // that answered, after redirects; `retry_after` the first such header.
  std::optional<StreamErrorKind> record_movy_cooldown(
      int status, std::optional<std::string_view> retry_after,
      const platform::weburl::Url& final_url) const;

  // The wait a "retry-after" value asks for, within this table's bounds.
  std::chrono::nanoseconds cooldown_wait(std::optional<std::string_view> retry_after) const;

 private:
  bool is_cooled(std::string_view host) const;

  std::vector<std::string> hosts_;
  CooldownAccess table_;
  CooldownClocks clocks_;
  CooldownConstants constants_;
};

}  // namespace velto::upstream
