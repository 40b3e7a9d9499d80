/*
 * Turns the endpoint table into checked addresses and answers questions about the result. load
 * walks kEndpointEntries and stores each address in the slot numbered by its enumerator, and get
 * reads that same slot later. The remaining queries go through get or configured, so an empty slot
 * is the one sign that a service is not configured.
 */
#include "velto/src/upstream/endpoints.hpp"

#include "platform/base/env.hpp"
#include "platform/log/log.hpp"
#include "platform/outbound/target_policy.hpp"

#include <fmt/format.h>

namespace velto::upstream {
namespace {

// Its own target, which the default log filter shows: a first run tells the
// user what is missing even though the engine's other events stay hidden.
constexpr std::string_view kLogTarget = "velto::upstream::endpoints";

// The enumerator's value is the position in both kEndpointEntries and urls_, so the enum and the
// table must keep the same order: KitsuApi is 1 and its row is the second.
std::size_t index_of(Endpoint endpoint) { return static_cast<std::size_t>(endpoint); }

}  // namespace

const EndpointEntry& entry_of(Endpoint endpoint) { return kEndpointEntries[index_of(endpoint)]; }

std::string variable_of(Endpoint endpoint) {
  return platform::outbound::endpoint_variable(entry_of(endpoint).name);
}

platform::Result<Endpoints> Endpoints::load(const platform::env::Lookup& environment) {
  Endpoints table;
  for (const auto& entry : kEndpointEntries) {
    NALVO_TRY(url, platform::outbound::read_endpoint(environment, entry.name, entry.default_value));
    table.urls_[index_of(entry.endpoint)] = std::move(url);
  }
  return table;
}

Endpoints Endpoints::defaults() {
  // The dereference relies on load succeeding with no variables set, so each default_value in the
  // table must itself pass the endpoint checks.
  return *load(platform::env::table_lookup({}));
}

const std::optional<platform::weburl::Url>& Endpoints::get(Endpoint endpoint) const {
  return urls_[index_of(endpoint)];
}

std::optional<std::string> Endpoints::host(Endpoint endpoint) const {
  const auto& url = get(endpoint);
  if (!url) return std::nullopt;
  return std::string(url->host());
}

std::vector<std::string_view> Endpoints::not_configured() const {
  std::vector<std::string_view> names;
  for (const auto& entry : kEndpointEntries) {
    if (!configured(entry.endpoint)) names.push_back(entry.name);
  }
  return names;
}

bool Endpoints::any_stream_provider() const {
  for (Endpoint endpoint : kStreamProviderEntries) {
    if (configured(endpoint)) return true;
  }
  return false;
}

void Endpoints::log_not_configured() const {
  auto names = not_configured();
  if (names.empty()) return;
  platform::log::info(kLogTarget, "outside services not configured",
                      platform::log::kv("endpoints", fmt::format("{}", fmt::join(names, ","))));
}

}  // namespace velto::upstream
