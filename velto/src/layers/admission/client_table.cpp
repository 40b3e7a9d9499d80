/*
 * Keeps a token bucket and in-flight counts per client and decides whether one more request may
 * start. try_admit finds or creates the client's entry, refills it from the elapsed time, then
 * takes a token and a slot and returns a permit. Destroying that permit calls release, which gives
 * back the slot but not the token. Entries are removed only when a new client meets a full table,
 * and only if they are idle with nothing in flight.
 */
#include "velto/src/layers/admission/client_table.hpp"

#include <algorithm>
#include <limits>
#include <random>

namespace velto {

using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t random_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// splitmix64's finaliser: spreads the seeded FNV state over every bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

template <typename Bytes>
std::uint64_t fnv1a(std::uint64_t state, const Bytes& bytes) {
  for (unsigned char b : bytes) {
    state ^= b;
    state *= 0x100000001b3ULL;
  }
  return state;
}

}  // namespace

// The seed is drawn per table, so bucket placement differs between tables. The 4 or 6 mixed in
// separates the address families, and own_page shifts the starting state so both keys of one
// address hash apart.
std::size_t AdmissionState::Hasher::operator()(const ClientKey& client) const {
  const IpAddress& address = client.address;
  std::uint64_t state = (seed ^ 0xcbf29ce484222325ULL) + (client.own_page ? 1 : 0);
  if (address.is_v4()) {
    state = fnv1a(state ^ 4, address.to_v4().to_bytes());
  } else {
    state = fnv1a(state ^ 6, address.to_v6().to_bytes());
  }
  return static_cast<std::size_t>(mix(state));
}

// An empty clock falls back to steady_clock. last_sweep_ calls clock_, so clock_ must stay
// declared before it.
AdmissionState::AdmissionState(AdmissionSettings settings, AdmissionClock clock,
                               AdmissionConstants constants)
    : settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : AdmissionClock([] { return Clock::now(); })),
      constants_(constants),
      clients_(0, Hasher{random_seed()}),
      last_sweep_(clock_()) {}

std::shared_ptr<AdmissionState> make_admission_state(AdmissionSettings settings,
                                                     AdmissionClock clock,
                                                     AdmissionConstants constants) {
  // try_admit calls shared_from_this, which throws unless a shared_ptr owns the state.
  return std::make_shared<AdmissionState>(std::move(settings), std::move(clock), constants);
}

std::chrono::seconds AdmissionState::idle_after() const {
  // The time an empty bucket needs to fill again, rounded up; a client idle
  // that long has nothing left to lose by being forgotten.
  const std::uint64_t rate = settings_.requests_per_second;
  // Ceiling division: burst 401 at 100 per second gives 4 + 1 = 5 seconds, which a min_idle of 60
  // then raises to 60.
  const std::uint64_t refill = settings_.burst / rate + (settings_.burst % rate != 0 ? 1 : 0);
  const auto floor = static_cast<std::uint64_t>(constants_.min_idle.count());
  return std::chrono::seconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(std::max(refill, floor), std::numeric_limits<std::int64_t>::max())));
}

bool AdmissionState::make_room_locked(Clock::time_point now) {
  if (clients_.size() < constants_.max_tracked_clients) return true;
  std::lock_guard sweep(sweep_mutex_);
  // Whole seconds only; a clock that went backwards counts as no time at all.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_sweep_) < constants_.sweep_interval) {
    // A new client is refused without a scan, so a flood of new addresses cannot force a full pass
    // each time.
    return false;
  }
  last_sweep_ = now;
  const auto idle = idle_after();
  std::erase_if(clients_, [&](const auto& entry) {
    const Bucket& b = entry.second;
    // An entry with a slot in use must stay, because release looks it up later.
    return b.in_flight[0] == 0 && b.in_flight[1] == 0 &&
           std::chrono::duration_cast<std::chrono::seconds>(now - b.last_refill) >= idle;
  });
  return clients_.size() < constants_.max_tracked_clients;
}

std::shared_ptr<ClientPermit> AdmissionState::try_admit(const ClientKey& client, PermitKind kind) {
  const auto now = clock_();
  const auto k = index_of(kind);
  {
    std::lock_guard lock(clients_mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) {
      if (!make_room_locked(now)) return nullptr;
      // A new client starts with a full bucket.
      it = clients_.emplace(client, Bucket{static_cast<double>(settings_.burst), {0, 0}, now}).first;
    }
    Bucket& b = it->second;
    const double elapsed =
        now > b.last_refill ? std::chrono::duration<double>(now - b.last_refill).count() : 0.0;
    // With 10 tokens, 0.5 seconds at 100 per second gives 60; the sum is capped at burst.
    b.tokens = std::min(b.tokens + static_cast<double>(settings_.requests_per_second) * elapsed,
                        static_cast<double>(settings_.burst));
    b.last_refill = now;
    // Both checks come before either change, so a refusal costs no token or slot.
    if (b.tokens < 1.0 || b.in_flight[k] >= settings_.max_in_flight[k]) return nullptr;
    b.tokens -= 1.0;
    ++b.in_flight[k];
  }
  return std::make_shared<ClientPermit>(shared_from_this(), client, kind);
}

void AdmissionState::release(const ClientKey& client, PermitKind kind) {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  auto& count = it->second.in_flight[index_of(kind)];
  // The count is unsigned and would wrap below zero.
  if (count > 0) --count;
}

std::optional<AdmissionState::Bucket> AdmissionState::bucket(const ClientKey& client) const {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return std::nullopt;
  // A copy of the stored entry, with tokens as of the last try_admit and no refill applied.
  return it->second;
}

std::size_t AdmissionState::tracked_clients() const {
  std::lock_guard lock(clients_mutex_);
  return clients_.size();
}

// release locks clients_mutex_, so the last handle must not be dropped while that mutex is held.
ClientPermit::~ClientPermit() { state_->release(client_, kind_); }

}  // namespace velto
