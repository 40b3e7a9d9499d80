// The waits and limits of source resolution, in one place so the program's
// values and a test's shortened ones are set together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velto {

struct ResolutionConstants {
  // A caller's wait for a resolution it does not find cached.
  std::chrono::milliseconds resolve_deadline{21'000};
  // How long an "auto" request waits for an ultra-HD find once it holds an
  // ordinary source.
  std::chrono::milliseconds auto_grace{1'500};
  // The stages of one attempt, inside its budget.
  std::chrono::milliseconds stage_limit{21'000};
  // Scales every provider budget; 1 in the program, small in tests.
  double budget_scale = 1.0;
  // Readiness: variant checks at once, the limit of each, and how long the
  // fast providers keep probing once one variant played.
  std::size_t probe_slots = 4;
  std::chrono::milliseconds variant_check_limit{3'000};
  std::chrono::milliseconds readiness_grace{500};
  // The breaker: Upstream failures in a row that open it, and for how long.
  std::uint32_t breaker_threshold = 3;
  std::chrono::milliseconds breaker_open{30'000};
  // A full ultra-HD discovery.
  std::chrono::milliseconds discovery_deadline{9'000};
  // Fetches.
  std::chrono::milliseconds fetch_timeout{12'000};
  std::uint64_t playlist_limit = 2 * 1024 * 1024;
  // A playlist body that stops for this long is given up and asked for
  // again, at most `playlist_tries` times in all: one stalled answer must not
  // spend a provider's whole budget.
  std::chrono::milliseconds playlist_read_limit{2'000};
  int playlist_tries = 3;
  // How soon a source whose readiness check left variants out is checked
  // again, when its master is next asked for.
  std::chrono::milliseconds narrowed_recheck{60'000};
};

using Clock = std::chrono::steady_clock;

}  // namespace velto
