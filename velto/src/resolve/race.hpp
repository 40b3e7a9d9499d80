// The ordinary race: every provider that can serve the request is tried at
// once, and the source of the earliest provider in priority order that
// succeeds wins; a later provider's success counts only once every earlier
// one has failed.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

#include <optional>

namespace velto {

// The winner's source, or the kind of the last failure in order that was not
// NotFound (NotFound when every provider said the episode is unavailable).
// The attempts still running when the winner is known are cancelled and
// awaited; so are all of them when the caller goes away.
boost::asio::awaitable<Result<SharedSource>> start_provider_race(const SourceResolution& resolution,
                                                                 const StreamRequest& request,
                                                                 std::optional<StreamProvider> start);

// The race from the request's usual first provider: framex for anime, movy
// for a movie or a show.
boost::asio::awaitable<Result<SharedSource>> race_from_default_start(const SourceResolution& resolution,
                                                                     const StreamRequest& request);

}  // namespace velto
