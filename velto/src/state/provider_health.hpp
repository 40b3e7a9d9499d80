// The per-provider circuit breaker and the record it keeps. Three Upstream
// failures in a row open a provider for a while; the first attempt after that
// is a trial, and while a trial runs every other attempt of the provider is
// skipped. The map's lock is held for a few field reads and writes, never
// across a wait.
#pragma once

#include "platform/sync/guarded_map.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/core/stream_provider.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace velto {

// What the breaker knows of one provider: whether it is open and until
// when, whether a trial runs, and the outcomes counted for the metrics.
struct ProviderHealth {
  std::optional<std::chrono::steady_clock::time_point> open_until;
  std::uint64_t successes = 0;
  std::uint64_t missing = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t total_ms = 0;
  std::uint32_t consecutive_errors = 0;
  bool probing = false;
};

using ProviderHealthMap = platform::sync::GuardedMap<StreamProvider, ProviderHealth>;

struct BreakerSettings {
  std::uint32_t threshold = 3;
  std::chrono::steady_clock::duration open_for = std::chrono::seconds(30);
};

// Lets an attempt through, or counts it as skipped and refuses it (open, or a
// trial running). An attempt let through after an open period is the trial.
bool breaker_admits(ProviderHealthMap& health, StreamProvider provider,
                    std::chrono::steady_clock::time_point now);

// What an attempt that passed the breaker ended with: a source (no kind) or a
// failure's kind.
void record_attempt(ProviderHealthMap& health, StreamProvider provider,
                    std::optional<StreamErrorKind> failure, std::uint64_t elapsed_ms,
                    std::chrono::steady_clock::time_point now, const BreakerSettings& settings);

// Ends a trial's exclusivity; creates no entry.
void clear_provider_probing(ProviderHealthMap& health, StreamProvider provider);

// Clears the provider's trial mark when the attempt that set it ends, however
// it ends (a dropped attempt included).
class ProbingGuard {
 public:
  ProbingGuard(ProviderHealthMap& health, StreamProvider provider) : health_(&health), provider_(provider) {}
  ProbingGuard(const ProbingGuard&) = delete;
  ProbingGuard& operator=(const ProbingGuard&) = delete;
  ~ProbingGuard() {
    if (health_) clear_provider_probing(*health_, provider_);
  }

 private:
  ProviderHealthMap* health_;
  StreamProvider provider_;
};

// A copy of every entry, for the metrics reply and tests.
std::optional<ProviderHealth> provider_health_of(ProviderHealthMap& health, StreamProvider provider);

}  // namespace velto
