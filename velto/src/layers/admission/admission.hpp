// Client admission: who the client is, whether it may read the metrics, and
// whether it has a token and a free slot for one more request.
//
// Every client (by IP address) has a token bucket and two in-flight limits,
// one for plain requests and one for websocket upgrades. An admitted request
// holds a ClientPermit until both the request and its response body are gone,
// so a long streamed reply keeps its slot for the whole transfer.
#pragma once

#include "platform/base/env.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/message.hpp"

namespace velto {

using IpAddress = boost::asio::ip::address;
using AdmissionClock = std::function<std::chrono::steady_clock::time_point()>;
// Reads one environment variable; none when it is unset.
using EnvLookup = platform::env::Lookup;

enum class PermitKind : std::uint8_t { request = 0, websocket = 1 };

inline constexpr std::array<std::string_view, 3> METRICS_PATHS = {"/!!dorsk/metrics",
                                                                  "/stream/metrics", "/metrics"};

inline constexpr std::string_view kClientAddressUnavailable =
    "client address unavailable... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";
inline constexpr std::string_view kMetricsAccessDenied =
    "metrics access denied... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";
inline constexpr std::string_view kClientRequestLimitReached =
    "client request limit reached... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";

// Limits of the client table and of its cleanup.
struct AdmissionConstants {
  std::size_t max_tracked_clients = 16384;
  // An idle entry is kept at least this long, and longer when refilling its
  // bucket takes longer.
  std::chrono::seconds min_idle{60};
  // Sweeps of a full table happen at most this often.
  std::chrono::seconds sweep_interval{1};
};

// What the environment configures.
struct AdmissionSettings {
  std::vector<IpAddress> trusted_proxies;
  std::optional<std::string> metrics_token;  // never empty when present
  std::uint64_t requests_per_second = 100;
  std::uint64_t burst = 400;
  std::array<std::uint64_t, 2> max_in_flight = {64, 16};  // indexed by PermitKind
};

class AdmissionState;

// One admitted request's claim on its client's in-flight slot. Shared: the
// request and the response body each hold a handle; the slot is given back
// when the last one is dropped.
class ClientPermit {
 public:
  ClientPermit(std::shared_ptr<AdmissionState> state, IpAddress client, PermitKind kind)
      : state_(std::move(state)), client_(client), kind_(kind) {}
  ClientPermit(const ClientPermit&) = delete;
  ClientPermit& operator=(const ClientPermit&) = delete;
  ~ClientPermit();

  const IpAddress& client() const { return client_; }
  PermitKind kind() const { return kind_; }

 private:
  std::shared_ptr<AdmissionState> state_;
  IpAddress client_;
  PermitKind kind_;
};

// What the admission layer attaches to a request it lets through.
struct AdmittedClient {
  std::shared_ptr<ClientPermit> permit;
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
  std::shared_ptr<ClientPermit> try_admit(const IpAddress& client, PermitKind kind);

  // Gives back the slot of a permit whose last handle is gone.
  void release(const IpAddress& client, PermitKind kind);

  // The client's bucket as it is now (tests and diagnostics).
  std::optional<Bucket> bucket(const IpAddress& client) const;
  std::size_t tracked_clients() const;

 private:
  struct Hasher {
    std::uint64_t seed;
    std::size_t operator()(const IpAddress& address) const;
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
  std::unordered_map<IpAddress, Bucket, Hasher> clients_;
  std::mutex sweep_mutex_;
  std::chrono::steady_clock::time_point last_sweep_;
};

std::shared_ptr<AdmissionState> make_admission_state(AdmissionSettings settings,
                                                     AdmissionClock clock = {},
                                                     AdmissionConstants constants = {});

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// A positive unsigned number from the variable, else `fallback` (unset,
// malformed and 0 all give the fallback).
std::uint64_t env_u64_or(const EnvLookup& env, std::string_view name, std::uint64_t fallback);

// The comma-separated list of proxy addresses; items that are not a plain IP
// address (after trimming white space) are dropped.
std::vector<IpAddress> parse_trusted_proxies(std::string_view list);

// Reads the settings from the environment, once.
AdmissionSettings load_admission_settings(const EnvLookup& env);

// The admission state of the engine, configured from the environment.
std::shared_ptr<AdmissionState> load_admission_config(const EnvLookup& env = process_env,
                                                      AdmissionClock clock = {});

// The client a request comes from: the peer, or, when the peer is a trusted
// proxy, the address its "x-forwarded-for" names behind the trusted hops.
IpAddress resolve_client_addr(const std::vector<IpAddress>& trusted, const IpAddress& peer,
                              const platform::http::Request& request);

bool metrics_access_allowed(const AdmissionState& state, const IpAddress& client,
                            const platform::http::Request& request);

// Websocket when the first "upgrade" value is exactly "websocket" in any case.
PermitKind permit_kind(const platform::http::Request& request);

// A plain-text refusal with the given headers after the content type, in order.
platform::http::Response admission_reject_response(
    platform::http::Status status,
    std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
    std::string_view text);

// The response with its body bound to `permit`: the permit lives as long as
// the body does.
platform::http::Response hold_permit_in_body(platform::http::Response response,
                                             std::shared_ptr<ClientPermit> permit);

// The layer itself.
boost::asio::awaitable<platform::http::Response> admission_middleware(
    std::shared_ptr<AdmissionState> state, platform::http::Request request,
    const platform::http::Handler& next);

platform::http::Layer admission_layer(std::shared_ptr<AdmissionState> state);

}  // namespace velto
