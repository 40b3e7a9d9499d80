/*
 * Scores a candidate from its language and its master text, and keeps a running best as candidates
 * are offered to a slot one by one.
 */
#include "velto/src/sources/candidate_score.hpp"

#include "velto/src/hls/variants.hpp"
#include "velto/src/sources/language.hpp"

namespace velto {

CandidateScore score_candidate(const ResolvedSource& candidate, std::string_view wanted_language) {
  const std::string_view language = candidate.language ? std::string_view(*candidate.language) : kUndetermined;
  std::uint8_t level = 0;
  // An undetermined candidate gets 2 when "en" is wanted but 1 when "ja" is. As level compares
  // first, a 2 at 480 beats a 1 at 1080.
  if (language == wanted_language || (wanted_language == "en" && language == kUndetermined)) level = 2;
  else if (language == kUndetermined) level = 1;
  const hls::BestVariant best =
      candidate.master_text ? hls::best_variant(*candidate.master_text) : hls::BestVariant{};
  return {.level = level, .height = best.height, .bandwidth = best.bandwidth};
}

void pick_better_candidate(std::optional<ResolvedSource>& slot, ResolvedSource candidate,
                           std::string_view wanted_language) {
  if (!slot || score_candidate(candidate, wanted_language) > score_candidate(*slot, wanted_language)) {
    slot = std::move(candidate);
  }
}

}  // namespace velto
