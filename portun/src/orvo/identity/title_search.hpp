// Pinning a free-text title to exactly one catalogue entry, on AniList first
// and then on Kitsu, and merging that entry into the identity under
// construction. The search never guesses between candidates: anything but
// exactly one survivor is "not identified".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "portun/src/orvo/records/identity_record.hpp"
#include "portun/src/orvo/upstream/upstream_client.hpp"

namespace orvo {

struct TitleQuery {
  std::string title;                  // sent as it is
  std::optional<std::int64_t> year;   // filter when present
  std::optional<std::string> format;  // filter when present and not empty
  // The identity's MyAnimeList id when it already has one: only an entry
  // known to carry that same id may then be merged, so a remake or sequel of
  // the same name never lends the identity its ids.
  std::optional<std::string> known_mal;
};

// True when exactly one entry was identified and merged into `identity`
// (tagged "anilist-title-search", or "kitsu" for a Kitsu entry). Every
// upstream failure only empties a candidate list.
boost::asio::awaitable<bool> search_anilist_by_title(UpstreamClient& upstream, AnimeIdentity& identity,
                                                     TitleQuery query);

}  // namespace orvo
