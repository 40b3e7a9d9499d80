// The three cached questions the titles provider asks its service: the list
// of its providers (10 minutes, only when not empty), one provider's stream
// reply for an episode (2 minutes, only when it offers sources) and the
// episode's subtitle list (30 minutes, empty lists included). Lookup and
// insertion are separate steps: misses at once each ask, the last insert wins.
#pragma once

#include "velto/src/providers/provider_keys.hpp"
#include "velto/src/providers/titles/titles_requests.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

namespace velto::titles {

// Never fails: any failure is an empty list, which is not kept.
boost::asio::awaitable<SharedProviderIds> fetch_titles_providers(const ProviderContext& context,
                                                                 const TitlesService& service);

// The reply as the service gave it (unwrapped from "detail"), whatever it
// says; kept only when it is a success with a non-empty "sources" array. The
// empty `provider_id` asks the service's default provider.
boost::asio::awaitable<Result<SharedJson>> fetch_titles_stream(const ProviderContext& context,
                                                               const TitlesService& service, const TitleKey& title,
                                                               std::int32_t episode, std::string_view provider_id);

// The tracks of an accepted reply ("success" true, within `limit`); an empty
// list, not kept, for anything else.
boost::asio::awaitable<SharedTracks> fetch_titles_subtitles(const ProviderContext& context,
                                                            const TitlesService& service, const TitleKey& title,
                                                            std::int32_t episode, std::chrono::milliseconds limit);

}  // namespace velto::titles
