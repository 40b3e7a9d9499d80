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

boost::asio::awaitable<Result<SharedText>> get_playlist_cached(const FetchContext& fetch,
                                                               std::string_view address, StreamProvider provider);

}  // namespace velto
