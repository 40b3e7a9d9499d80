// The candidate sources of a titles-service (or movy) reply: per language, an
// adaptive candidate over every distinct height when there are several, then
// one candidate per source. The providers rank them with `score_candidate`.
#pragma once

#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/sources/title_key.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// One usable source of a reply.
struct TitleSource {
  std::string address;  // absolute https
  std::string language;  // a language code, "und" when unknown
  std::optional<std::string> server;
  std::optional<std::uint32_t> height;
};

// A master playlist over `sources`, one variant each in the order given, with
// a bandwidth and a 16:9 width made up from the height (0 when unknown).
std::string build_synthetic_master(std::span<const TitleSource> sources);

// What every candidate of one build shares, and the language group that the
// next candidates belong to.
struct TitlesCandidateGroup {
  std::vector<ResolvedSource>& out;
  const std::vector<SubtitleTrack>& tracks;
  const TitleKey& title;
  const StreamRequest& request;
  std::string_view language;
  const std::vector<std::string>& languages;  // distinct source languages, no "und"
};

// Appends one framex-title candidate of the group: its candidate key is the
// kind, TMDB id, season, episode, group language and position joined by ':'.
void push_titles_candidate(TitlesCandidateGroup& group, std::string_view address, std::string master_text,
                           std::optional<std::string> server);

// The candidates of `sources`: the wanted language's group first, then the
// undetermined, then English, then the others in source order.
std::vector<ResolvedSource> build_titles_candidates(std::span<const TitleSource> sources,
                                                    const StreamRequest& request, const TitleKey& title,
                                                    const std::vector<SubtitleTrack>& tracks);

}  // namespace velto
