#include "velto/src/layers/admission/admission.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <limits>
#include <random>

#include "platform/base/env.hpp"
#include "platform/text/percent.hpp"
#include "platform/text/trim.hpp"

namespace velto {

namespace http = platform::http;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t index_of(PermitKind kind) { return static_cast<std::size_t>(kind); }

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

std::size_t AdmissionState::Hasher::operator()(const IpAddress& address) const {
  std::uint64_t state = seed ^ 0xcbf29ce484222325ULL;
  if (address.is_v4()) {
    state = fnv1a(state ^ 4, address.to_v4().to_bytes());
  } else {
    state = fnv1a(state ^ 6, address.to_v6().to_bytes());
  }
  return static_cast<std::size_t>(mix(state));
}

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
  return std::make_shared<AdmissionState>(std::move(settings), std::move(clock), constants);
}

std::chrono::seconds AdmissionState::idle_after() const {
  // The time an empty bucket needs to fill again, rounded up; a client idle
  // that long has nothing left to lose by being forgotten.
  const std::uint64_t rate = settings_.requests_per_second;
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
    return false;
  }
  last_sweep_ = now;
  const auto idle = idle_after();
  std::erase_if(clients_, [&](const auto& entry) {
    const Bucket& b = entry.second;
    return b.in_flight[0] == 0 && b.in_flight[1] == 0 &&
           std::chrono::duration_cast<std::chrono::seconds>(now - b.last_refill) >= idle;
  });
  return clients_.size() < constants_.max_tracked_clients;
}

std::shared_ptr<ClientPermit> AdmissionState::try_admit(const IpAddress& client, PermitKind kind) {
  const auto now = clock_();
  const auto k = index_of(kind);
  {
    std::lock_guard lock(clients_mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) {
      if (!make_room_locked(now)) return nullptr;
      it = clients_.emplace(client, Bucket{static_cast<double>(settings_.burst), {0, 0}, now}).first;
    }
    Bucket& b = it->second;
    const double elapsed =
        now > b.last_refill ? std::chrono::duration<double>(now - b.last_refill).count() : 0.0;
    b.tokens = std::min(b.tokens + static_cast<double>(settings_.requests_per_second) * elapsed,
                        static_cast<double>(settings_.burst));
    b.last_refill = now;
    if (b.tokens < 1.0 || b.in_flight[k] >= settings_.max_in_flight[k]) return nullptr;
    b.tokens -= 1.0;
    ++b.in_flight[k];
  }
  return std::make_shared<ClientPermit>(shared_from_this(), client, kind);
}

void AdmissionState::release(const IpAddress& client, PermitKind kind) {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  auto& count = it->second.in_flight[index_of(kind)];
  if (count > 0) --count;
}

std::optional<AdmissionState::Bucket> AdmissionState::bucket(const IpAddress& client) const {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return std::nullopt;
  return it->second;
}

std::size_t AdmissionState::tracked_clients() const {
  std::lock_guard lock(clients_mutex_);
  return clients_.size();
}

ClientPermit::~ClientPermit() { state_->release(client_, kind_); }

// ---- configuration -------------------------------------------------------

namespace {

// A bare IPv4 or IPv6 address: no port, no brackets, no prefix length, no zone.
std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.empty() || text.find_first_of("%[]/") != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

bool contains(const std::vector<IpAddress>& list, const IpAddress& address) {
  return std::ranges::find(list, address) != list.end();
}

bool is_loopback(const IpAddress& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6().is_loopback();  // exactly ::1; the mapped form is not
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || !platform::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  return platform::env::process_lookup()(name);
}

std::uint64_t env_u64_or(const EnvLookup& env, std::string_view name, std::uint64_t fallback) {
  auto text = env_text(env, name);
  if (!text) return fallback;
  auto value = platform::env::parse_u64(*text);
  return value && *value != 0 ? *value : fallback;
}

std::vector<IpAddress> parse_trusted_proxies(std::string_view list) {
  std::vector<IpAddress> out;
  for (std::string_view rest = list;;) {
    const auto comma = rest.find(',');
    if (auto address = parse_ip(platform::text::trim_white_space(rest.substr(0, comma)))) out.push_back(*address);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

AdmissionSettings load_admission_settings(const EnvLookup& env) {
  AdmissionSettings s;
  s.requests_per_second = env_u64_or(env, "VELTO_CLIENT_REQUESTS_PER_SECOND", 100);
  s.burst = env_u64_or(env, "VELTO_CLIENT_BURST", 400);
  s.max_in_flight[index_of(PermitKind::request)] = env_u64_or(env, "VELTO_CLIENT_CONCURRENCY", 64);
  s.max_in_flight[index_of(PermitKind::websocket)] = env_u64_or(env, "VELTO_CLIENT_WEBSOCKETS", 16);
  s.trusted_proxies = parse_trusted_proxies(env_text(env, "VELTO_TRUSTED_PROXIES").value_or(""));
  if (auto token = env_text(env, "VELTO_METRICS_TOKEN"); token && !token->empty()) {
    s.metrics_token = std::move(token);
  }
  return s;
}

std::shared_ptr<AdmissionState> load_admission_config(const EnvLookup& env, AdmissionClock clock) {
  return make_admission_state(load_admission_settings(env), std::move(clock));
}

// ---- requests ------------------------------------------------------------

IpAddress resolve_client_addr(const std::vector<IpAddress>& trusted, const IpAddress& peer,
                              const http::Request& request) {
  if (trusted.empty() || !contains(trusted, peer)) return peer;
  auto forwarded = request.header("x-forwarded-for");
  if (!forwarded || !platform::text::is_visible_ascii_or_tab(*forwarded)) return peer;
  // Right to left: each trusted hop vouches for the address before it; the
  // first address that is not a trusted proxy is the client.
  IpAddress current = peer;
  for (std::string_view rest = *forwarded;;) {
    if (!contains(trusted, current)) return current;
    const auto comma = rest.rfind(',');
    const auto item = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    auto address = parse_ip(platform::text::trim_white_space(item));
    if (!address) return peer;
    current = *address;
    if (comma == std::string_view::npos) return current;
    rest = rest.substr(0, comma);
  }
}

bool metrics_access_allowed(const AdmissionState& state, const IpAddress& client,
                            const http::Request& request) {
  if (const auto& token = state.settings().metrics_token) {
    constexpr std::string_view kScheme = "Bearer ";
    auto auth = request.header(http::Field::authorization);
    if (!auth || auth->empty() || !platform::text::is_visible_ascii_or_tab(*auth) || !auth->starts_with(kScheme)) return false;
    const auto given = auth->substr(kScheme.size());
    if (given.size() != token->size()) return false;
    // Every byte is visited, so the time taken says nothing about where a
    // guess went wrong.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
      difference |= static_cast<unsigned char>(given[i] ^ (*token)[i]);
    }
    return difference == 0;
  }
  return is_loopback(client) && !request.header("forwarded") &&
         !request.header("x-forwarded-for") && !request.header("x-real-ip");
}

PermitKind permit_kind(const http::Request& request) {
  auto upgrade = request.header(http::Field::upgrade);
  if (upgrade && upgrade->size() == 9 && boost::beast::iequals(*upgrade, "websocket")) {
    return PermitKind::websocket;
  }
  return PermitKind::request;
}

http::Response admission_reject_response(
    http::Status status, std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
    std::string_view text) {
  auto response = http::Response::text(status, std::string(text));
  for (const auto& [name, value] : headers) response.head.insert(name, value);
  return response;
}

namespace {

// A response body that keeps the permit of its request until it is dropped;
// frames, the end and errors pass through unchanged.
class PermitBody final : public http::BodySource {
 public:
  PermitBody(std::shared_ptr<http::BodySource> inner, std::shared_ptr<ClientPermit> permit)
      : inner_(std::move(inner)), permit_(std::move(permit)) {}
  boost::asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> next()
      override {
    co_return co_await inner_->next();
  }

 private:
  std::shared_ptr<http::BodySource> inner_;
  std::shared_ptr<ClientPermit> permit_;
};

// A file region's handle that also keeps the permit: the aliasing pointer
// shares this holder's lifetime while pointing at the file.
struct FileWithPermit {
  std::shared_ptr<const http::FileHandle> file;
  std::shared_ptr<ClientPermit> permit;
};

}  // namespace

http::Response hold_permit_in_body(http::Response response, std::shared_ptr<ClientPermit> permit) {
  auto stream_of = [&](std::shared_ptr<http::BodySource> source, std::optional<std::uint64_t> length) {
    return http::Body(http::StreamBody{std::make_shared<PermitBody>(std::move(source), permit), length});
  };
  struct Rebind {
    decltype(stream_of)& stream;
    std::shared_ptr<ClientPermit>& permit;
    http::Body operator()(std::string& bytes) {
      const auto length = bytes.size();
      return stream(http::chunks_source({std::move(bytes)}), length);
    }
    http::Body operator()(http::StaticBody& body) {
      std::string bytes(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size());
      const auto length = bytes.size();
      return stream(http::chunks_source({std::move(bytes)}), length);
    }
    http::Body operator()(http::StreamBody& body) {
      return stream(std::move(body.source), body.length);
    }
    http::Body operator()(http::FileBody& body) {
      auto holder = std::make_shared<FileWithPermit>(FileWithPermit{std::move(body.file), permit});
      body.file = std::shared_ptr<const http::FileHandle>(holder, holder->file.get());
      return std::move(body);
    }
  };
  response.body = std::visit(Rebind{stream_of, permit}, response.body);
  return response;
}

boost::asio::awaitable<http::Response> admission_middleware(std::shared_ptr<AdmissionState> state,
                                                            http::Request request,
                                                            const http::Handler& next) {
  const auto peer = request.peer();
  if (!peer) {
    co_return admission_reject_response(http::Status::service_unavailable, {},
                                        kClientAddressUnavailable);
  }
  const auto& settings = state->settings();
  const IpAddress peer_ip = peer->address();
  const IpAddress client = resolve_client_addr(settings.trusted_proxies, peer_ip, request);
  const auto path = request.path();

  if (std::ranges::find(METRICS_PATHS, path) != METRICS_PATHS.end()) {
    // Without a token only a plainly local caller may read the metrics; one
    // that reaches us through a proxy never is, whatever it forwards.
    const bool through_proxy = !settings.metrics_token &&
                               contains(settings.trusted_proxies, peer_ip) && client == peer_ip;
    if (!metrics_access_allowed(*state, client, request) || through_proxy) {
      co_return admission_reject_response(http::Status::forbidden, {{"cache-control", "no-store"}},
                                          kMetricsAccessDenied);
    }
  }
  if (path == "/health") co_return co_await next(std::move(request));

  auto permit = state->try_admit(client, permit_kind(request));
  if (!permit) {
    co_return admission_reject_response(http::Status::too_many_requests,
                                        {{"retry-after", "1"}, {"cache-control", "no-store"}},
                                        kClientRequestLimitReached);
  }
  request.extensions.insert(AdmittedClient{permit});
  auto response = co_await next(std::move(request));
  co_return hold_permit_in_body(std::move(response), std::move(permit));
}

http::Layer admission_layer(std::shared_ptr<AdmissionState> state) {
  return [state = std::move(state)](http::Handler inner) -> http::Handler {
    return [state, inner = std::move(inner)](http::Request request) {
      return admission_middleware(state, std::move(request), inner);
    };
  };
}

}  // namespace velto
