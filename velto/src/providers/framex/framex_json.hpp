// The small JSON documents the framex movie entry asks for (id mapping,
// subtitle list, stream replies, movy seed), fetched with the framex site's
// headers; the cached form shares one fetch per address for a minute.
#pragma once

#include "velto/src/providers/provider_context.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto::framex {

// The largest JSON reply read, in bytes after content decoding.
inline constexpr std::uint64_t kJsonBodyLimit = 2 * 1024 * 1024;

// One GET of `url` with "referer" (the framex site and '/') and "accept":
// the request step's kind, Upstream for a status outside 2xx (body unread)
// or a body that is not one JSON text, the body reader's kind otherwise.
// Any JSON value is a success.
boost::asio::awaitable<Result<nlohmann::json>> fetch_framex_json(const ProviderContext& context,
                                                                 std::string_view url);

// The same through the framex JSON cache: a success stays 60 s under the
// address text exactly; concurrent callers share one fetch; a failure is
// handed to every waiter and not kept.
boost::asio::awaitable<Result<nlohmann::json>> get_framex_json_cached(std::string url,
                                                                      const ProviderContext& context);

}  // namespace velto::framex
