/*
 * Wraps route handlers so that a seeded share of their replies comes back spoilt. A request first
 * gets its normal reply from the wrapped handler; the shared draw state then decides whether it
 * fails, and with_fault turns the chosen kind into changed reply fields or a new error reply. All
 * handlers made from one OriginFaults use the same generator, so the order in which requests reach
 * it decides which of them fail.
 */
#include "testing/testbed/testbed_faults.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <string>

namespace nalvo::testing {

namespace {

// The number must fill the whole text: "2" parses, while "2x", " 2" and "" give nullopt, as does a
// value out of range for Number.
template <typename Number>
std::optional<Number> parse_whole(std::string_view text) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Reply error_reply(int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain"}};
  reply.body = "injected fault";
  return reply;
}

std::uint64_t unix_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::reset: return "reset";
    case FaultKind::stall: return "stall";
    case FaultKind::wrong_length: return "wrong_length";
    case FaultKind::server_error: return "server_error";
    case FaultKind::too_many_requests: return "too_many_requests";
  }
  return "unknown";
}

std::optional<FaultPlan> parse_fault_plan(std::string_view text) {
  const auto colon = text.find(':');
  const auto percent = parse_whole<double>(text.substr(0, colon));
  // from_chars also accepts "nan", which fails both comparisons, so the negated range check
  // rejects it along with -1 and 101.
  if (!percent || !(*percent >= 0 && *percent <= 100)) return std::nullopt;
  FaultPlan plan{.percent = *percent};
  if (colon == std::string_view::npos) return plan;
  const auto seed = parse_whole<std::uint64_t>(text.substr(colon + 1));
  if (!seed) return std::nullopt;
  plan.seed = *seed;
  return plan;
}

Reply with_fault(Reply reply, FaultKind kind, std::uint64_t cut, int status) {
  // A generated body leaves `body` empty, so its length has to come from `generated`. With 1000
  // bytes and a cut of 0 to 999, wrong_length announces 1001 to 2000.
  const std::uint64_t size = reply.generated ? reply.generated : reply.body.size();
  switch (kind) {
    case FaultKind::reset:
      reply.close_after = cut;
      return reply;
    case FaultKind::stall:
      reply.stall_after = cut;
      return reply;
    case FaultKind::wrong_length:
      // More promised than sent: the whole body comes, then the connection
      // ends. (Promising less would hand the engine a shorter body that no
      // reader can tell from the real one.)
      reply.announced_length = size + 1 + cut;
      return reply;
    case FaultKind::server_error:
      // The error reply replaces the original entirely, so its headers and body are dropped.
      return error_reply(status);
    case FaultKind::too_many_requests: {
      Reply busy = error_reply(429);
      busy.headers.emplace_back("Retry-After", "1");
      return busy;
    }
  }
  return reply;
}

struct OriginFaults::Draws {
  std::mutex mutex;
  double percent = 0;
  std::uint64_t seed = 0;
  std::mt19937_64 generator;

  // The fault for the next reply of `size` body bytes, if it gets one.
  std::optional<Reply> draw(const Reply& reply, const Recorded& request) {
    // Held for the whole draw, because the generator is not thread-safe and one fault's numbers
    // must come out in sequence. It also keeps log lines from mixing.
    std::lock_guard lock(mutex);
    // The draw lies in [0, 100), so 100 percent spoils every reply and 2 percent about one in
    // fifty.
    if (std::uniform_real_distribution<double>(0, 100)(generator) >= percent) return std::nullopt;
    const auto kind = kFaultKinds[std::uniform_int_distribution<std::size_t>(0, kFaultKinds.size() - 1)(generator)];
    const std::uint64_t size = reply.generated ? reply.generated : reply.body.size();
    // An empty body has no valid position, and size - 1 would wrap around, so the cut is 0 there.
    const std::uint64_t cut = size == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, size - 1)(generator);
    const int status = std::bernoulli_distribution(0.5)(generator) ? 500 : 503;
    std::cerr << fmt::format("nalvo_testbed: fault {} {} {}\n", unix_ms(),
                             kind == FaultKind::server_error ? fmt::format("server_error_{}", status)
                                                             : std::string(fault_name(kind)),
                             request.path)
              << std::flush;
    return with_fault(reply, kind, cut, status);
  }
};

OriginFaults::OriginFaults(FaultPlan plan) : draws_(std::make_shared<Draws>()) {
  draws_->percent = plan.percent;
  // Zero stands for "no seed given", so "2:0" also gets a random one. Setting the lowest bit keeps
  // the drawn seed from being zero itself.
  draws_->seed = plan.seed != 0 ? plan.seed : std::random_device{}() | 1;
  draws_->generator.seed(draws_->seed);
}

std::uint64_t OriginFaults::seed() const { return draws_->seed; }

double OriginFaults::percent() const { return draws_->percent; }

std::function<Reply(const Recorded&)> OriginFaults::serving(Reply reply) const {
  // Copies of the handler share this one reply; each request gets its own copy to spoil.
  auto shared = std::make_shared<const Reply>(std::move(reply));
  return serving([shared](const Recorded&) { return *shared; });
}

std::function<Reply(const Recorded&)> OriginFaults::serving(std::function<Reply(const Recorded&)> answer) const {
  // Holding the shared state by pointer lets a handler outlive the OriginFaults that made it.
  return [draws = draws_, answer = std::move(answer)](const Recorded& request) -> Reply {
    Reply reply = answer(request);
    if (draws->percent > 0) {
      if (auto spoilt = draws->draw(reply, request)) return std::move(*spoilt);
    }
    return reply;
  };
}

}  // namespace nalvo::testing
