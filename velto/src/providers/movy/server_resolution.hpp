// One movy server turned into at most one finished source: its sources
// document, candidates built from it, and the first of four candidates whose
// variants are finished playlists of the title's length and whose audio is
// in the language the viewer asked for.
#pragma once

#include "velto/src/providers/movy/context.hpp"
#include "velto/src/providers/movy/servers.hpp"
#include "velto/src/providers/provider_keys.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <boost/asio/awaitable.hpp>

namespace velto {

// A title's length as the movie database states it.
struct MovyRunningTime {
  std::optional<double> seconds;  // above 0; none when the database does not know it

  bool operator==(const MovyRunningTime&) const = default;
};

// What the provider entry learned about the title once, shared read-only by
// every server attempt.
struct MovyTitleFacts {
  SharedJson details;
  SharedTracks subtitle_tracks;  // from the subtitle search, possibly empty
  std::optional<double> duration;  // seconds, above 0; none: no length check
  std::string original_language;  // "und" when the details do not say
};

inline constexpr std::size_t kMovyCandidatesChecked = 4;
inline constexpr std::size_t kMovyVariantsChecked = 32;
inline constexpr std::size_t kMovyVariantChecksAtOnce = 4;
inline constexpr std::uint64_t kInitSegmentLimit = 131'072;

// The finished source, or the kind of the last failure met (NotFound when
// none set one).
boost::asio::awaitable<Result<ResolvedSource>> resolve_movy_server(const MovyContext& context, const MovyServer& server,
                                                                   const MovyMedia& media, const StreamRequest& request,
                                                                   const MovyTitleFacts& facts);

}  // namespace velto
