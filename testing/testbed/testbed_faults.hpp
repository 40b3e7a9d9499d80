// Faults of the testbed's fake origin, for soak runs: a fraction of its
// replies fails the way real CDNs fail (a connection closed mid-body, a body
// that stalls, a content-length that promises more than comes, a 5xx, a 429).
// Which replies fail comes from a seeded generator, so a run can be repeated
// with the seed it printed.
//
//   nalvo_testbed --faults 2          2 % of replies fail, seed chosen and printed
//   nalvo_testbed --faults 2:1234     the same, with seed 1234
//
// Every fault is logged on stderr as one line, so a soak can tell a failure
// the engine passed on from one it made itself:
//
//   nalvo_testbed: fault <unix ms> <kind> <path>
#pragma once

#include "testing/fake_service.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace nalvo::testing {

enum class FaultKind { reset, stall, wrong_length, server_error, too_many_requests };

inline constexpr std::array kFaultKinds = {FaultKind::reset, FaultKind::stall, FaultKind::wrong_length,
                                           FaultKind::server_error, FaultKind::too_many_requests};

std::string_view fault_name(FaultKind kind);

struct FaultPlan {
  double percent = 0;      // of replies, 0 to 100
  std::uint64_t seed = 0;  // 0: one is drawn at start
};

// "<percent>" or "<percent>:<seed>"; none for anything else.
std::optional<FaultPlan> parse_fault_plan(std::string_view text);

// `reply` spoilt by `kind`. `cut` (below the body's size) is where a body
// that breaks off breaks off; `status` is the 5xx sent for a server error.
Reply with_fault(Reply reply, FaultKind kind, std::uint64_t cut, int status = 503);

// Draws, for each request, whether its reply fails and how. Shared by every
// route of the origin; safe to call from any thread.
class OriginFaults {
 public:
  explicit OriginFaults(FaultPlan plan);

  // The seed in use (drawn when the plan had none).
  std::uint64_t seed() const;
  double percent() const;

  // A route handler that answers `reply`, or, for the plan's fraction of
  // requests, a spoilt copy of it.
  std::function<Reply(const Recorded&)> serving(Reply reply) const;
  // The same for replies made per request (a range of a body, say).
  std::function<Reply(const Recorded&)> serving(std::function<Reply(const Recorded&)> answer) const;

 private:
  struct Draws;
  std::shared_ptr<Draws> draws_;
};

}  // namespace nalvo::testing
