/*
 * Loads the table of outside addresses from an environment lookup and answers questions about it.
 * Only load fills urls_; defaults and with just prepare a different lookup and hand it over, so
 * their values pass the same checks. An Endpoint's numeric value is its index in both
 * kEndpointEntries and urls_.
 */
#include "portun/src/orvo/upstream/endpoints.hpp"

#include <fmt/format.h>

#include <map>

#include "platform/log/log.hpp"
#include "platform/outbound/target_policy.hpp"

namespace orvo {
namespace {

constexpr std::string_view kLogTarget = "portun::orvo";

std::size_t index_of(Endpoint endpoint) { return static_cast<std::size_t>(endpoint); }

}  // namespace

// Looks up by position, so kEndpointEntries must list its entries in enumerator order; a new
// enumerator needs its entry at the same place.
const EndpointEntry& entry_of(Endpoint endpoint) { return kEndpointEntries[index_of(endpoint)]; }

std::string variable_of(Endpoint endpoint) {
  return platform::outbound::endpoint_variable(entry_of(endpoint).name);
}

platform::Result<Endpoints> Endpoints::load(const platform::env::Lookup& environment) {
  Endpoints table;
  for (const auto& entry : kEndpointEntries) {
    // Only the addresses named here are ever reached: any host may be one
    // (a catalogue on the user's own network), unlike the engine's targets.
    NALVO_TRY(url, platform::outbound::read_endpoint(environment, entry.name, entry.default_value,
                                                     platform::outbound::EndpointTargets::any));
    table.urls_[index_of(entry.endpoint)] = std::move(url);
  }
  return table;
}

Endpoints Endpoints::defaults() {
  // A lookup that finds no variable leaves each entry at its default. The result is dereferenced
  // unchecked, which relies on the built-in defaults passing load's checks.
  return *load([](std::string_view) { return std::optional<std::string>{}; });
}

platform::Result<Endpoints> Endpoints::with(
    std::initializer_list<std::pair<Endpoint, std::string_view>> entries) {
  std::map<std::string, std::string, std::less<>> values;
  // Every variable is first set to empty, which switches off the defaults; the given entries then
  // overwrite theirs. The order matters, and for a repeated endpoint the last value wins.
  for (const auto& entry : kEndpointEntries) values[variable_of(entry.endpoint)] = "";
  for (const auto& [endpoint, value] : entries) values[variable_of(endpoint)] = std::string(value);
  return load(platform::env::table_lookup(std::move(values)));
}

const std::optional<platform::weburl::Url>& Endpoints::get(Endpoint endpoint) const {
  return urls_[index_of(endpoint)];
}

std::optional<std::string> Endpoints::address(Endpoint endpoint, std::string_view path) const {
  const auto& url = get(endpoint);
  if (!url) return std::nullopt;
  std::string_view base = url->href();
  // A base ending in "/v4/" with path "/anime/21" gives "/v4/anime/21", not a doubled slash.
  // Without a path the base keeps its final slash.
  if (!path.empty() && base.ends_with('/') && path.starts_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}", base, path);
}

std::vector<std::string_view> Endpoints::not_configured() const {
  // The views point into the constexpr table, so they stay valid after this object is gone.
  std::vector<std::string_view> names;
  for (const auto& entry : kEndpointEntries) {
    if (!configured(entry.endpoint)) names.push_back(entry.name);
  }
  return names;
}

void Endpoints::log_not_configured() const {
  auto names = not_configured();
  if (names.empty()) return;
  platform::log::info(kLogTarget, "metadata services not configured",
                      platform::log::kv("endpoints", fmt::format("{}", fmt::join(names, ","))));
}

}  // namespace orvo
