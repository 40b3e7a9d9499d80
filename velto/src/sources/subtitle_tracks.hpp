// Subtitle tracks out of a provider's loose JSON: the "tracks" list of a
// reply, each element an object with an address, a kind, a label, a language
// and two flags. Unusable elements are skipped, one address is one track.
#pragma once

#include "velto/src/sources/resolved_source.hpp"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace velto {

// The tracks of the member "tracks" of `reply`, in input order. Each address
// is an absolute https URL without credentials, in its normalised form; the
// kind is "subtitles" or "captions". No upper bound: callers apply theirs.
// An address may still name a local or private host: the page only ever sees
// the track route's own address, and the route's fetch judges the track's
// address by the outbound target policy, as it does every upstream address.
std::vector<SubtitleTrack> parse_subtitle_tracks(const nlohmann::json& reply);

}  // namespace velto
