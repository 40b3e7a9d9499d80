// An anime episode's candidate sources from the framex API, which answers
// under up to three interchangeable mirrors: one race per episode at a time,
// staggered over the mirrors from the one that last gave a definite answer,
// its list kept ten minutes for sub and dub alike.
#pragma once

#include "velto/src/providers/framex/framex_hosts.hpp"
#include "velto/src/providers/provider_context.hpp"

#include <cstddef>
#include <expected>

namespace velto::framex {

// The "/anime/api/stream" address of one mirror for the request.
std::string framex_anime_stream_url(const platform::weburl::Url& mirror, const StreamRequest& request);

// One mirror's attempt: NotFound for a 404 or a reply that is not the one
// asked for, Upstream for another status or a body that is not JSON, the
// kinds of the request step and the body reader as they are. A list or a
// NotFound makes this mirror the preferred one.
boost::asio::awaitable<Result<FramexCandidates>> fetch_framex_mirror(const ProviderContext& context,
                                                                     const StreamRequest& request,
                                                                     const FramexHosts& hosts, std::size_t index);

// The cached candidates of the request's (AniList id, episode), never empty.
// NotFound without any configured mirror; a race that fails stores nothing.
boost::asio::awaitable<Result<FramexCandidates>> fetch_framex_sources(const ProviderContext& context,
                                                                      const StreamRequest& request);

}  // namespace velto::framex
