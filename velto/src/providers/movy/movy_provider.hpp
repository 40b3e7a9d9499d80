// The provider "movy": from a stream request to one finished source taken
// from the movy API's servers. It fixes the title's database identity,
// reads the title's details, episode and subtitles at once, checks them,
// then races the servers in language order, a few at a time, and keeps the
// tallest source, closing the race shortly after the first good one.
#pragma once

#include "velto/src/providers/movy/context.hpp"
#include "velto/src/providers/movy/server_resolution.hpp"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

namespace velto {

inline constexpr std::size_t kMovyAttemptsAtOnce = 3;

boost::asio::awaitable<Result<ResolvedSource>> resolve_movy(const MovyContext& context, const StreamRequest& request);

// The title's running time when the details (and, for a show, the episode
// record) belong to the asked title and episode; none when they do not.
// A movie must state its runtime; a show episode whose runtime is null or
// absent is known to exist but of unknown length.
std::optional<MovyRunningTime> parse_tmdb_episode(const TitleKey& title, std::int32_t episode,
                                                  const nlohmann::json& details,
                                                  const nlohmann::json* episode_document);

// The subtitle search reply as {"subtitles": [{"url", "lang", "label"}...]}:
// each element's "url", "language" and "display" copied (null when
// missing); an empty list for a reply that is not an array.
nlohmann::json movy_search_subtitles(const nlohmann::json& reply);

// The routine source resolution calls for the provider movy.
ExtractionRoutine movy_extraction(std::shared_ptr<const MovyDecipher> decipher, MovyTimings timings = {});

}  // namespace velto
