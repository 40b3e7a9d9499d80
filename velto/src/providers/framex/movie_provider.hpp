// The framex provider's entries for anime films, one per framex movie
// server: only a source with a 2160-line variant is offered. The film's id
// comes from the id mapping; its subtitle list is asked beside its streams
// and merged into the source found.
#pragma once

#include "velto/src/providers/framex/framex_hosts.hpp"
#include "velto/src/providers/movy/decipher.hpp"
#include "velto/src/providers/provider_context.hpp"
#include "velto/src/upstream/header_profiles.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velto::framex {

// Finalisations of one reply's candidates running at once.
inline constexpr std::size_t kMovieFinalisationSlots = 4;

// The reply's candidates (at most kMaxMovieCandidates) finished a few at a
// time; the first with a variant of 2160 lines or more wins. Otherwise the
// last failure other than NotFound, or NotFound.
boost::asio::awaitable<Result<ResolvedSource>> check_framex_movie_candidates(const ProviderContext& context,
                                                                             const nlohmann::json& reply,
                                                                             std::uint32_t tmdb_id,
                                                                             upstream::FramexServer server,
                                                                             const FramexHosts& hosts);

// NotFound without an AniList id, for an episode other than 1, for a
// mapping that is not a film, and when the services the server needs are
// not configured (servers 0 and 1 answer through the movy API, read with
// `decipher`). Waits for the subtitle list (at most its limit) even when the
// stream side failed at once.
boost::asio::awaitable<Result<ResolvedSource>> resolve_framex_movie(const ProviderContext& context,
                                                                    const StreamRequest& request,
                                                                    StreamProvider provider,
                                                                    const MovyDecipher& decipher);

// The routine source resolution calls for every framex movie server.
ExtractionRoutine framex_movie_extraction(std::shared_ptr<const MovyDecipher> decipher);

}  // namespace velto::framex
