// Ranking candidate sources for the language a request wants: language fit
// first, then the best picture the candidate's master offers.
#pragma once

#include "velto/src/sources/resolved_source.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto {

// Compared field by field; larger is better.
struct CandidateScore {
  // 2: the wanted language (or English wanted and the candidate undetermined);
  // 1: the candidate's language is undetermined; 0: another language.
  std::uint8_t level = 0;
  std::uint32_t height = 0;     // the master's greatest variant height
  std::uint64_t bandwidth = 0;  // the greatest bandwidth at that height

  friend auto operator<=>(const CandidateScore&, const CandidateScore&) = default;
};

// Languages compare byte for byte: "fr-ca" is not "fr".
CandidateScore score_candidate(const ResolvedSource& candidate, std::string_view wanted_language);

// Keeps the better of the slot's candidate and `candidate`; on a tie the
// candidate already kept stays.
void pick_better_candidate(std::optional<ResolvedSource>& slot, ResolvedSource candidate,
                           std::string_view wanted_language);

}  // namespace velto
