// The framex provider's entry for anime episodes: the episode's cached
// candidates, checked two at a time; the first whose master offers audio in
// the wanted language, plays that audio and passes the readiness step wins.
#pragma once

#include "velto/src/providers/provider_context.hpp"

namespace velto::framex {

// Candidates checked at most for one call: a check takes seconds, so the
// provider's budget never reaches further down a long list.
inline constexpr std::size_t kMaxAnimeChecks = 32;

// One candidate: Upstream for a master that failed recently, NotFound without
// a rendition in the wanted language, else the first failure of its audio
// (rendition playlist and first media, within the audio limit) and of its
// readiness step, which run together.
boost::asio::awaitable<Result<ResolvedSource>> check_framex_anime_candidate(const ProviderContext& context,
                                                                            ResolvedSource candidate,
                                                                            const StreamRequest& request);

// The finished source, or NotFound: every failure of the checks is reported
// as NotFound, and one that was not NotFound drops the episode's cached
// candidates so the next call asks the API again. A failed candidate fetch
// gives its own kind.
boost::asio::awaitable<Result<ResolvedSource>> resolve_framex_anime(const ProviderContext& context,
                                                                    const StreamRequest& request,
                                                                    StreamProvider provider);

}  // namespace velto::framex
