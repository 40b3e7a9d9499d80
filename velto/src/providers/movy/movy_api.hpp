// The movy API: the short-lived seed per title, and the sources of one
// server for one episode, deciphered and kept for 90 s.
#pragma once

#include "velto/src/providers/movy/context.hpp"
#include "velto/src/providers/provider_keys.hpp"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

namespace velto {

inline constexpr std::size_t kMovySeedMaxBytes = 256;

// The seed of `tmdb_id`: a cached one still before its expiry, else one
// fetched for every concurrent caller of that id (Busy without a permit).
boost::asio::awaitable<Result<std::string>> fetch_movy_seed(const MovyContext& context, std::uint32_t tmdb_id);

// The seed reply's seed and its lifetime ("ttlMs" less 5 s, within 1 ms and
// 25 s); Upstream for a reply without a usable seed.
Result<MovySeed> read_movy_seed_reply(const nlohmann::json& reply, std::chrono::steady_clock::time_point now);

// The deciphered sources document of one server, shared for 90 s. A 401
// (the seed went stale) fetches a new seed and asks once more.
boost::asio::awaitable<Result<SharedJson>> fetch_movy_sources(const MovyContext& context, const MovySourcesKey& key,
                                                              const nlohmann::json& details);

}  // namespace velto
