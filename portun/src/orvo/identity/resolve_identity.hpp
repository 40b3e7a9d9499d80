// One resolve request turned into one identity: the ids the request carries,
// the direct record lookups by those ids (anikoto, AniList, Jikan, together),
// a title search when no AniList id is known, and the Kitsu cross-mapping;
// with how sure the answer is, where it came from and what went wrong.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "portun/src/orvo/state/state.hpp"
#include "portun/src/orvo/identity/resolve_request.hpp"
#include "portun/src/orvo/records/identity_record.hpp"

namespace orvo {

inline constexpr std::string_view kLookupFailedWarning = "anime metadata lookup failed";
inline constexpr std::string_view kTitleNotIdentifiedWarning = "title did not identify one exact anime entry";

// Nothing when the identity has none of the ids that identify an anime, the
// request carried no id and its title identified nothing. Upstream problems
// become warnings or skipped steps, never a failure.
boost::asio::awaitable<std::optional<AnimeIdentity>> resolve_identity(MetadataState& state,
                                                                      const ResolveRequest& request);

}  // namespace orvo
