// The circuit-breaker record kept per provider by source resolution.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace velto {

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

}  // namespace velto
