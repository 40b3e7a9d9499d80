// GET "/api/anime/relations/:id", "/api/anime/alttitles/:id",
// "/api/anime/episodes/:id" and "/api/anime/episodes": each reads its id and
// flags and hands the question to its lookup.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/message.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

// 200 {"relations": [...]}, 422 for a bad MyAnimeList id, else 502.
boost::asio::awaitable<platform::http::Response> get_anime_relations(std::shared_ptr<MetadataState> state,
                                                                     std::optional<std::string_view> id_text);

// 200 {"titles": [...]}, 422 for a bad AniList id, else 502.
boost::asio::awaitable<platform::http::Response> get_anime_alt_titles(std::shared_ptr<MetadataState> state,
                                                                      std::optional<std::string_view> id_text);

// The episodes of a MyAnimeList id, or only their count with
// "count_only=true"; 422 for a bad id or flag.
boost::asio::awaitable<platform::http::Response> get_anime_episodes_by_id(std::shared_ptr<MetadataState> state,
                                                                          std::optional<std::string_view> id_text,
                                                                          std::optional<std::string_view> query);

// The episodes of "mal_id", or of the MyAnimeList id that "anilist_id"
// resolves to. Unusable input and an unidentified anime give 200 with no
// episodes; a busy or failing service gives 502.
boost::asio::awaitable<platform::http::Response> get_anime_episodes(std::shared_ptr<MetadataState> state,
                                                                    std::optional<std::string_view> query);

}  // namespace orvo
