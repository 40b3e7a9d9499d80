// The client table: every client (the app's own pages, or any other caller
// by its IP address) has a token bucket and two
// in-flight limits, one for plain requests and one for websocket upgrades. An
// admitted request holds a ClientPermit until both the request and its
// response body are gone, so a long streamed reply keeps its slot for the
// whole transfer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velto/src/layers/admission/settings.hpp"

namespace velto {

using AdmissionClock = std::function<std::chrono::steady_clock::time_point()>;
// Limits of the client table and of its cleanup.
struct AdmissionConstants {
  std::size_t max_tracked_clients = 16384;
  // An idle entry is kept at least this long, and longer when refilling its
  // bucket takes longer.
  std::chrono::seconds min_idle{60};
  // Sweeps of a full table happen at most this often.
  std::chrono::seconds sweep_interval{1};
};

class AdmissionState;

// Who is charged for a request. The app's own pages are one client of their
// own, apart from every other caller at the same address (everything on
// this machine is 127.0.0.1): no other program's flood empties the player's
// bucket. A page is known by the server's mark (own_page.hpp), set only on
// requests that showed the launch secret, never by a header a local program
// could forge.
struct ClientKey {
  IpAddress address;
  bool own_page = false;

  ClientKey(IpAddress a, bool page = false) : address(a), own_page(page) {}  // NOLINT: an address alone is a caller
  bool operator==(const ClientKey&) const = default;
};

// One admitted request's claim on its client's in-flight slot. Shared: the
// request and the response body each hold a handle; the slot is given back
// when the last one is dropped.
class ClientPermit {
 public:
  ClientPermit(std::shared_ptr<AdmissionState> state, ClientKey client, PermitKind kind)
      : state_(std::move(state)), client_(client), kind_(kind) {}
  ClientPermit(const ClientPermit&) = delete;
  ClientPermit& operator=(const ClientPermit&) = delete;
  ~ClientPermit();

  const ClientKey& client() const { return client_; }
  PermitKind kind() const { return kind_; }

 private:
  std::shared_ptr<AdmissionState> state_;
  ClientKey client_;
  PermitKind kind_;
};

class AdmissionState : public std::enable_shared_from_this<AdmissionState> {
 public:
  struct Bucket {
    double tokens = 0;
    std::array<std::uint64_t, 2> in_flight = {0, 0};
    std::chrono::steady_clock::time_point last_refill;
  };

  // Use make_admission_state.
  AdmissionState(AdmissionSettings settings, AdmissionClock clock, AdmissionConstants constants);

  const AdmissionSettings& settings() const { return settings_; }
  std::chrono::steady_clock::time_point now() const { return clock_(); }

  // A permit for one more request of `kind`, or none when the client has no
  // token left, its in-flight limit of that kind is reached, or the table is
  // full. The bucket is refilled up to now either way; a refusal takes nothing.
  std::shared_ptr<ClientPermit> try_admit(const ClientKey& client, PermitKind kind);

  // Gives back the slot of a permit whose last handle is gone.
  void release(const ClientKey& client, PermitKind kind);

  // The client's bucket as it is now (tests and diagnostics).
  std::optional<Bucket> bucket(const ClientKey& client) const;
  std::size_t tracked_clients() const;

 private:
  struct Hasher {
    std::uint64_t seed;
    std::size_t operator()(const ClientKey& client) const;
  };

  // With `clients_mutex_` held: makes room for a new entry; false when there is none.
  bool make_room_locked(std::chrono::steady_clock::time_point now);
  std::chrono::seconds idle_after() const;

  const AdmissionSettings settings_;
  const AdmissionClock clock_;
  const AdmissionConstants constants_;

  // Lock order: clients_mutex_, then sweep_mutex_. Neither is held across a
  // suspension point.
  mutable std::mutex clients_mutex_;
  std::unordered_map<ClientKey, Bucket, Hasher> clients_;
  std::mutex sweep_mutex_;
  std::chrono::steady_clock::time_point last_sweep_;
};

std::shared_ptr<AdmissionState> make_admission_state(AdmissionSettings settings,
                                                     AdmissionClock clock = {},
                                                     AdmissionConstants constants = {});

}  // namespace velto
