// The stream reply of framex movie servers 0 and 1, which answer through the
// movy API: a fresh seed for the film, then the sources of movy server
// "miami" (server 0) or "boise" (server 1), enciphered, read through the
// injected decipher step. Neither the seed nor the reply is kept.
#pragma once

#include "velto/src/providers/framex/framex_json.hpp"
#include "velto/src/providers/movy/decipher.hpp"
#include "velto/src/upstream/header_profiles.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto::framex {

// The movy server a framex movie server asks.
std::string_view movy_server_of(upstream::FramexServer server);

// The seed reply's "seed" text, empty included; Upstream when there is no
// such text or it is longer than a movy seed may be (256 bytes): a longer one
// would only make every sources address that much longer.
Result<std::string> read_framex_seed(const nlohmann::json& reply);

// "<movy_api>/<movy server>/sources?mediaType=movie&tmdbId=T&enc=2&seed=S".
std::string movy_sources_address(std::string_view movy_api, upstream::FramexServer server, std::uint32_t tmdb_id,
                                 std::string_view seed);

// The deciphered sources document: the seed fetch's kind; Upstream for a
// seed reply without a usable seed, a status outside 2xx, a body that is not
// UTF-8; the request step's, the body reader's or the decipher step's kind.
boost::asio::awaitable<Result<nlohmann::json>> fetch_movy_stream_reply(const ProviderContext& context,
                                                                       const std::string& movy_api,
                                                                       std::uint32_t tmdb_id,
                                                                       upstream::FramexServer server,
                                                                       const MovyDecipher& decipher);

}  // namespace velto::framex
