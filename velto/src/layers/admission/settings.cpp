/*
 * Fills the admission settings through the environment lookup the caller passes in, numbers by way
 * of env_u64_or and text by way of env_text.
 */
#include "velto/src/layers/admission/settings.hpp"

#include "platform/text/percent.hpp"
#include "velto/src/core/env_settings.hpp"

namespace velto {

namespace {

std::optional<std::string> env_text(const platform::env::Lookup& env, std::string_view name) {
  auto value = env(name);
  // Text that is not valid UTF-8 counts as unset.
  if (!value || !platform::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t env_u64_or(const platform::env::Lookup& env, std::string_view name, std::uint64_t fallback) {
  // The minimum of 1 turns a 0 away: a burst set to 0 gives 400.
  return read_whole_setting(env, {.name = name, .fallback = fallback, .min = 1});
}

AdmissionSettings load_admission_settings(const platform::env::Lookup& env) {
  AdmissionSettings s;
  s.requests_per_second = env_u64_or(env, "VELTO_CLIENT_REQUESTS_PER_SECOND", 100);
  s.burst = env_u64_or(env, "VELTO_CLIENT_BURST", 400);
  s.max_in_flight[index_of(PermitKind::request)] = env_u64_or(env, "VELTO_CLIENT_CONCURRENCY", 64);
  s.max_in_flight[index_of(PermitKind::websocket)] = env_u64_or(env, "VELTO_CLIENT_WEBSOCKETS", 16);
  s.trusted_proxies = parse_trusted_proxies(env_text(env, "VELTO_TRUSTED_PROXIES").value_or(""));
  // An empty token must stay absent, because a present one switches metrics_access_allowed from
  // its loopback rule to the token rule.
  if (auto token = env_text(env, "VELTO_METRICS_TOKEN"); token && !token->empty()) {
    s.metrics_token = std::move(token);
  }
  return s;
}

}  // namespace velto
