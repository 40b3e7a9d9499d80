// The small JSON documents the movy provider reads (the movie database's
// details, episodes and finds, the anime id mapping, the subtitle search):
// one GET per address every 90 s for all callers, under the movy permits.
#pragma once

#include "velto/src/providers/movy/context.hpp"
#include "velto/src/providers/provider_keys.hpp"

#include <boost/asio/awaitable.hpp>

namespace velto {

// One GET of `url` as JSON: Busy without a free permit (nothing sent),
// NotFound for 202 and 404, Upstream for other failures, a body that is not
// one JSON document (nesting limit included) or the time limit, TooLarge
// past 2 MiB, and the kinds of the outbound step as they come.
boost::asio::awaitable<Result<SharedJson>> fetch_movy_json(const MovyContext& context, const std::string& url);

// The document kept under `url` for 90 s, fetched once for all concurrent
// callers; failures are handed to every waiter and not kept.
boost::asio::awaitable<Result<SharedJson>> get_movy_json_cached(const MovyContext& context, std::string url);

}  // namespace velto
