/*
 * Turns the usable sources of one reply into an ordered list of stream candidates. Sources are
 * grouped by language; a group with at least two distinct heights first yields an adaptive
 * candidate whose synthetic HLS master lists that ladder, then each source of the group yields a
 * candidate of its own. One TitlesCandidateGroup serves the whole build: it refers to the output
 * list and the shared inputs, and only its language changes between groups. Candidate keys include
 * the position in the output list, so the order of the pushes is part of each key.
 */
#include "velto/src/sources/titles_candidates.hpp"

#include "velto/src/sources/language.hpp"

#include <algorithm>
#include <memory>

namespace velto {
namespace {

// The first step the height reaches decides, in bits per second: 1440 gives 9000000 and 719 gives
// 1200000. Heights from 360 to 479 fall through to 800000; lower ones, the 0 of an unknown height
// included, get 500000.
std::uint64_t bandwidth_for_height(std::uint32_t height) {
  if (height >= 2160) return 16000000;
  if (height >= 1440) return 9000000;
  if (height >= 1080) return 5000000;
  if (height >= 720) return 2800000;
  if (height >= 480) return 1200000;
  if (height < 360) return 500000;
  return 800000;
}

// 16:9, rounded to an even number of pixels: 1080 gives 1920, 480 gives 854.
std::uint64_t width_for_height(std::uint32_t height) {
  // Adding 1 and clearing the lowest bit rounds an odd quotient up and leaves an even one alone:
  // 480 * 16 / 9 is 853 and becomes 854, while 720 gives 1280 and stays.
  return (static_cast<std::uint64_t>(height) * 16 / 9 + 1) & ~std::uint64_t{1};
}

// HLS binds a stream-info tag to the URI on the next line, so nothing may come between the two. An
// unknown height is written as RESOLUTION=0x0.
void append_variant(std::string& out, const TitleSource& source) {
  const std::uint32_t height = source.height.value_or(0);
  out += "#EXT-X-STREAM-INF:BANDWIDTH=";
  out += std::to_string(bandwidth_for_height(height));
  out += ",RESOLUTION=";
  out += std::to_string(width_for_height(height));
  out += 'x';
  out += std::to_string(height);
  out += '\n';
  out += source.address;
  out += '\n';
}

constexpr std::string_view kMasterHeader = "#EXTM3U\n#EXT-X-VERSION:3\n";

std::string synthetic_master_over(std::span<const TitleSource* const> ladder) {
  std::string out(kMasterHeader);
  for (const TitleSource* source : ladder) append_variant(out, *source);
  return out;
}

// Keeps the order of first appearance. The list goes into every candidate's details, whichever
// group the candidate is in.
std::vector<std::string> distinct_languages(std::span<const TitleSource> sources) {
  std::vector<std::string> out;
  for (const auto& source : sources) {
    if (source.language != kUndetermined && std::ranges::find(out, source.language) == out.end()) {
      out.push_back(source.language);
    }
  }
  return out;
}

// The wanted language, "und", "en", then the sources' languages, each taken
// once and only when some source has it.
std::vector<std::string_view> language_order(std::span<const TitleSource> sources, std::string_view wanted) {
  // The views point into `wanted` and the sources, which must outlive the result. With "en" wanted
  // and sources in fr, und and en, the result is en, und, fr.
  std::vector<std::string_view> considered{wanted, kUndetermined, "en"};
  for (const auto& source : sources) considered.push_back(source.language);
  std::vector<std::string_view> out;
  for (std::string_view language : considered) {
    const bool present = std::ranges::any_of(sources, [&](const TitleSource& s) { return s.language == language; });
    if (present && std::ranges::find(out, language) == out.end()) out.push_back(language);
  }
  return out;
}

// The first source of each height, highest first.
std::vector<const TitleSource*> height_ladder(std::span<const TitleSource* const> group) {
  std::vector<const TitleSource*> ladder;
  for (const TitleSource* source : group) {
    // A source without a height has no place on the ladder, but it still gets its own candidate
    // later.
    if (!source->height) continue;
    const bool seen = std::ranges::any_of(ladder, [&](const TitleSource* kept) { return kept->height == source->height; });
    if (!seen) ladder.push_back(source);
  }
  // The heights are distinct by now, so an unstable sort still gives one definite order.
  std::ranges::sort(ladder, [](const TitleSource* a, const TitleSource* b) { return *a->height > *b->height; });
  return ladder;
}

// The current size of the output list is the new candidate's position, which keeps sources of one
// language apart. The first candidate of an English episode could be "tv:100:1:3:en:0".
std::string candidate_key(const TitlesCandidateGroup& group) {
  std::string key = group.title.kind == TitleKind::Tv ? "tv" : "movie";
  for (const std::string& part : {std::to_string(group.title.tmdb_id), std::to_string(group.title.season),
                                  std::to_string(group.request.episode), std::string(group.language),
                                  std::to_string(group.out.size())}) {
    key += ':';
    key += part;
  }
  return key;
}

}  // namespace

std::string build_synthetic_master(std::span<const TitleSource> sources) {
  std::string out(kMasterHeader);
  for (const auto& source : sources) append_variant(out, source);
  return out;
}

void push_titles_candidate(TitlesCandidateGroup& group, std::string_view address, std::string master_text,
                           std::optional<std::string> server) {
  // The candidate must be complete before the push, because its key reads the list's size. An
  // empty master text still becomes a non-null pointer to an empty string.
  ResolvedSource candidate{
      .provider = StreamProvider::FramexTitle,
      .url = std::string(address),
      .master_text = std::make_shared<const std::string>(std::move(master_text)),
      .tracks = group.tracks,
      .candidate_key = candidate_key(group),
      .language = std::string(group.language),
  };
  candidate.details.server = std::move(server);
  candidate.details.languages = group.languages;
  group.out.push_back(std::move(candidate));
}

std::vector<ResolvedSource> build_titles_candidates(std::span<const TitleSource> sources,
                                                    const StreamRequest& request, const TitleKey& title,
                                                    const std::vector<SubtitleTrack>& tracks) {
  std::vector<ResolvedSource> out;
  const std::vector<std::string> languages = distinct_languages(sources);
  TitlesCandidateGroup group{.out = out, .tracks = tracks, .title = title, .request = request, .language = {},
                             .languages = languages};
  for (std::string_view language : language_order(sources, request.language)) {
    group.language = language;
    std::vector<const TitleSource*> members;
    for (const auto& source : sources) {
      if (source.language == language) members.push_back(&source);
    }
    const auto ladder = height_ladder(members);
    // Two sources of the same height make a ladder of one, with nothing to switch between. Heights
    // 1080, 720 and unknown give four candidates: the adaptive one, which takes its address and
    // server from the 1080 source, then the three in input order.
    if (ladder.size() >= 2) {
      push_titles_candidate(group, ladder.front()->address, synthetic_master_over(ladder), ladder.front()->server);
    }
    for (const TitleSource* source : members) {
      std::string master = source->height ? synthetic_master_over({&source, 1}) : std::string();
      push_titles_candidate(group, source->address, std::move(master), source->server);
    }
  }
  return out;
}

}  // namespace velto
