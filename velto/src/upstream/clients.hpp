// The engine's two outbound HTTP clients, built once at start-up:
// `media_client` carries every provider, playlist, probe, segment and cover
// fetch and follows redirects only when each hop passes the target policy;
// `api_client` carries only the metadata proxy route and never follows a
// redirect. Neither resolves a name itself, uses a proxy or retries.
#pragma once

#include "platform/client/client.hpp"
#include "platform/outbound/outbound_network.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::upstream {

namespace client = platform::client;
using platform::outbound::OutboundNetwork;

inline constexpr std::string_view kTooManyRedirects = "too many redirects... /ᐠ - ˕ -マ";
inline constexpr std::string_view kRedirectNotAllowed = "redirect target is not allowed... /ᐠ - ˕ -マ";
inline constexpr std::string_view kRedirectDowngrade = "redirect from https to http is refused... /ᐠ - ˕ -マ";
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

struct ClientConstants {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds media_read_timeout{60'000};
  std::chrono::milliseconds api_total_timeout{30'000};
  std::chrono::seconds tcp_keepalive_idle{60};
  // Counting the first request: nine redirects are followed, the tenth fails.
  std::size_t max_addresses_in_chain = 10;
};

// The settings both clients share: no proxy, no retries, the browser
// user-agent, "accept: */*" unless a request sets its own, the safe resolver,
// a 10 s connect timeout, the given pool idle timeout, TCP keep-alive after
// 60 s idle and no-delay.
client::Options upstream_client_builder(std::uint64_t pool_idle_timeout_secs,
                                        const OutboundNetwork& network,
                                        const ClientConstants& constants = {});

// The redirect decision of media_client: refuses once ten addresses were
// requested in the chain, any hop the target policy refuses, and any hop to
// plain http once the chain has been on https: anyone on the path could
// otherwise swap the media a secure address promised.
std::expected<void, std::string> check_upstream_redirect(const client::RedirectAttempt& attempt,
                                                         const ClientConstants& constants = {});

// One connection cache per loop in `loops`; `idle_per_host`: the engine's
// client pool size per host.
client::Result<client::Client> media_client(const std::vector<boost::asio::any_io_executor>& loops,
                                            std::uint64_t pool_idle_timeout_secs,
                                            std::size_t idle_per_host,
                                            const OutboundNetwork& network,
                                            const ClientConstants& constants = {});

client::Result<client::Client> api_client(boost::asio::any_io_executor executor,
                                          std::uint64_t pool_idle_timeout_secs,
                                          const OutboundNetwork& network,
                                          const ClientConstants& constants = {});

}  // namespace velto::upstream
