// The movie-database identity of an anime episode: the anime id mapping
// names the movie, or the show and the episode's TVDB id, which the lookup
// host's find service turns into a season and an episode.
#pragma once

#include "velto/src/providers/movy/context.hpp"
#include "velto/src/providers/provider_keys.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <variant>

namespace velto {

struct MappedMovie {
  std::uint32_t tmdb_id = 0;
};
struct MappedShowEpisode {
  std::uint32_t tmdb_id = 0;
  std::uint32_t tvdb_episode_id = 0;
};
using MovyIdMapping = std::variant<std::monostate, MappedMovie, MappedShowEpisode>;  // monostate: unusable

MovyIdMapping parse_anime_id_mappings(const nlohmann::json& reply, const StreamRequest& request);

// The one episode of show `tmdb_id` in a find reply; none when there is no
// such result, more than one, or its numbers are out of range.
std::optional<MovyMedia> parse_tmdb_find_episode(const nlohmann::json& reply, std::uint32_t tmdb_id);

// NotFound for a request with neither id (nothing is sent), an unusable
// reply or a mapping service that is not configured; a fetch's kind as it
// comes.
boost::asio::awaitable<Result<MovyMedia>> lookup_movy_media(const MovyContext& context, const StreamRequest& request);

}  // namespace velto
