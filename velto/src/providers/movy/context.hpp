// What every step of the movy provider works with: the provider context (the
// way out, endpoints, readiness checks and movy's own caches and permits), the
// decipher step for the API's sources replies, and the time limits.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/providers/movy/decipher.hpp"
#include "velto/src/providers/provider_context.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

struct MovyTimings {
  std::chrono::milliseconds entry_margin{100};  // the entry ends this much before its budget
  std::chrono::milliseconds race_limit{12'000};
  std::chrono::milliseconds attempt_limit{9'000};
  std::chrono::milliseconds json_limit{4'000};
  std::chrono::milliseconds request_deadline{12'000};
  std::chrono::milliseconds sources_try_limit{6'000};
  std::chrono::milliseconds variant_limit{3'000};
  std::chrono::milliseconds close_after{1'500};      // after a good candidate
  std::chrono::milliseconds close_after_uhd{500};    // after one with 2160 lines or more

  // Every limit times `factor` (source resolution's budget scale).
  MovyTimings scaled(double factor) const;
};

struct MovyContext {
  const ProviderContext& provider_context;
  const MovyDecipher& decipher;
  MovyTimings timings;

  // "https://host[/path]" of a configured endpoint without a trailing '/'.
  std::optional<std::string> base(upstream::Endpoint endpoint) const;
};

}  // namespace velto
