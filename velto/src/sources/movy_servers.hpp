// The movy provider's servers, in the order it tries them. A source of movy
// names the server that produced it; these are the only names the engine
// keeps a memo under, so the memo's keys are this table's texts.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace velto {

inline constexpr std::array<std::string_view, 18> kMovyServers = {
    "miami", "boise",  "nashville", "chicago", "vegas",  "reno",   "oakland", "seattle", "phoenix",
    "atlanta", "portland", "austin", "dallas", "munich", "berlin", "paris",  "delhi",   "cancun",
};

// The table's own text for `name`, compared exactly (case and blanks count).
constexpr std::optional<std::string_view> movy_server_named(std::string_view name) {
  const auto it = std::ranges::find(kMovyServers, name);
  if (it == kMovyServers.end()) return std::nullopt;
  return *it;
}

}  // namespace velto
