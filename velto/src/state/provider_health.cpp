/*
 * Moves each provider's breaker between closed, open and on trial. An attempt asks breaker_admits
 * first and reports to record_attempt afterwards. Each function does its whole read and update
 * inside one `with` call, so no other thread can come between a decision and the mark it sets.
 */
#include "velto/src/state/provider_health.hpp"

#include <limits>

namespace velto {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

bool breaker_admits(ProviderHealthMap& health, StreamProvider provider,
                    std::chrono::steady_clock::time_point now) {
  return health.with([&](auto& map) {
    ProviderHealth& entry = map[provider];
    if (entry.probing || (entry.open_until && now < *entry.open_until)) {
      ++entry.skipped;
      return false;
    }
    // A value still set here means the open period has passed, so this attempt is the trial. The
    // value stays until a success or NotFound clears it.
    entry.probing = entry.open_until.has_value();
    return true;
  });
}

void record_attempt(ProviderHealthMap& health, StreamProvider provider, std::optional<StreamErrorKind> failure,
                    std::uint64_t elapsed_ms, std::chrono::steady_clock::time_point now,
                    const BreakerSettings& settings) {
  health.with([&](auto& map) {
    ProviderHealth& entry = map[provider];
    entry.total_ms = saturating_add(entry.total_ms, elapsed_ms);
    entry.probing = false;
    // NotFound closes the breaker just as a success does: the provider answered, it only lacked
    // the title.
    if (!failure || *failure == StreamErrorKind::NotFound) {
      ++(failure ? entry.missing : entry.successes);
      entry.consecutive_errors = 0;
      entry.open_until.reset();
      return;
    }
    // Other kinds end the trial but leave open_until and the error run alone, so the next attempt
    // admitted after an open period is again a trial.
    if (*failure != StreamErrorKind::Upstream) return;
    ++entry.errors;
    if (entry.consecutive_errors < std::numeric_limits<std::uint32_t>::max()) ++entry.consecutive_errors;
    // Opening does not reset the run, so with a threshold of 3 a failed trial is the fourth error
    // and reopens the breaker at once.
    if (entry.consecutive_errors >= settings.threshold) entry.open_until = now + settings.open_for;
  });
}

void clear_provider_probing(ProviderHealthMap& health, StreamProvider provider) {
  health.with([&](auto& map) {
    if (auto it = map.find(provider); it != map.end()) it->second.probing = false;
  });
}

std::optional<ProviderHealth> provider_health_of(ProviderHealthMap& health, StreamProvider provider) {
  return health.with([&](auto& map) -> std::optional<ProviderHealth> {
    if (auto it = map.find(provider); it != map.end()) return it->second;
    return std::nullopt;
  });
}

}  // namespace velto
