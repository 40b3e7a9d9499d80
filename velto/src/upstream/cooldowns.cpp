#include "velto/src/upstream/cooldowns.hpp"

#include "platform/base/env.hpp"
#include "platform/text/trim.hpp"
#include "velto/src/upstream/http_date.hpp"

#include <algorithm>

namespace velto::upstream {
namespace {

using namespace std::chrono;

std::optional<StreamErrorKind> cooldown_class(int status) {
  if (status == 403 || status == 503) return StreamErrorKind::Upstream;
  if (status == 429) return StreamErrorKind::RateLimited;
  return std::nullopt;
}

}  // namespace

MovyCooldowns::MovyCooldowns(std::vector<std::string> hosts, CooldownAccess table,
                             CooldownClocks clocks, CooldownConstants constants)
    : hosts_(std::move(hosts)),
      table_(std::move(table)),
      clocks_(std::move(clocks)),
      constants_(constants) {}

bool MovyCooldowns::is_cooled(std::string_view host) const {
  return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

std::optional<StreamErrorKind> MovyCooldowns::check_movy_cooldown(
    const platform::weburl::Url& url) const {
  if (!url.has_host() || !is_cooled(url.host())) return std::nullopt;
  auto now = clocks_.monotonic();
  std::string host(url.host());
  bool cooling = false;
  table_([&](CooldownMap& ends) {
    auto it = ends.find(host);
    cooling = it != ends.end() && now < it->second;
  });
  if (cooling) return StreamErrorKind::RateLimited;
  return std::nullopt;
}

nanoseconds MovyCooldowns::cooldown_wait(std::optional<std::string_view> retry_after) const {
  nanoseconds wait = constants_.default_wait;
  auto wall_now = clocks_.wall();
  if (retry_after && platform::text::is_visible_ascii_or_tab(*retry_after)) {
    if (auto number = platform::env::parse_u64(*retry_after)) {
      // Compared before converting, so a huge count cannot overflow.
      auto limit = static_cast<std::uint64_t>(constants_.longest_wait.count());
      wait = seconds(std::min<std::uint64_t>(std::max<std::uint64_t>(*number, 1), limit));
    } else if (auto date = parse_http_date(*retry_after, wall_now)) {
      if (*date >= wall_now) {
        wait = std::max<nanoseconds>(*date - wall_now, constants_.shortest_wait);
      }
    }
  }
  return std::min<nanoseconds>(wait, constants_.longest_wait);
}

std::optional<StreamErrorKind> MovyCooldowns::record_movy_cooldown(
    int status, std::optional<std::string_view> retry_after,
    const platform::weburl::Url& final_url) const {
  if (!final_url.has_host() || !is_cooled(final_url.host())) return std::nullopt;
  auto kind = cooldown_class(status);
  if (!kind) return std::nullopt;
  auto wait = cooldown_wait(retry_after);
  auto now = clocks_.monotonic();
  auto end = now + std::chrono::duration_cast<steady_clock::duration>(constants_.unrepresentable_wait);
  if (steady_clock::time_point::max() - now > wait) {
    end = now + std::chrono::duration_cast<steady_clock::duration>(wait);
  }
  std::string host(final_url.host());
  table_([&](CooldownMap& ends) {
    auto [it, inserted] = ends.try_emplace(std::move(host), end);
    if (!inserted) it->second = std::max(it->second, end);
  });
  return kind;
}

}  // namespace velto::upstream
