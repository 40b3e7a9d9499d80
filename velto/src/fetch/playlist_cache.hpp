// Every HLS playlist the engine reads from a provider goes through here: one
// fetch per playlist for everybody who asks at once, the text kept for five
// minutes under the provider's label and the address exactly as given, and
// only a text that is really a playlist (https, a success status, UTF-8,
// within 2 MiB, "#EXTM3U" first) ever kept or handed out.
#pragma once

#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <string>
#include <string_view>

namespace velto {

// "<label>:<address>": the key that the cache, the finalisation and a
// source's invalidation build alike.
std::string playlist_cache_key(StreamProvider provider, std::string_view address);

// The playlist, or why not, as failure_kind tells it: NotFound when the
// provider answered with no playlist (404 or 410, a body past the size limit
// or that is not UTF-8 or does not begin with "#EXTM3U": empty, a web page, a
// byte order mark first; a name that does not exist, a refused address or
// redirect), Upstream when it did not answer (a transport failure, a
// time-out, a 5xx after its retries) or answered otherwise than with a
// success (a 403, a 429).
boost::asio::awaitable<Result<SharedText>> get_playlist_cached(const FetchContext& fetch,
                                                               std::string_view address, StreamProvider provider);

}  // namespace velto
