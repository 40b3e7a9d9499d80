// The framex provider's time limits. The program uses them as they stand;
// the engine's budget scale shrinks them along with every provider budget.
#pragma once

#include "velto/src/providers/provider_context.hpp"

#include <chrono>

namespace velto::framex {

struct FramexTimings {
  std::chrono::milliseconds mirror_stagger{1'500};  // before the next mirror is asked
  std::chrono::milliseconds mirror_attempt{8'000};  // one mirror's whole attempt
  std::chrono::milliseconds anime_check{5'000};     // one anime candidate's check
  std::chrono::milliseconds audio_branch{3'000};    // its audio rendition's playlist and first media
  std::chrono::milliseconds movie_subtitles{5'000};  // the movie subtitle list
  std::chrono::milliseconds movy_sources{12'000};    // servers 0 and 1: every attempt of the sources request
};

inline FramexTimings framex_timings(const ResolutionConstants& constants) {
  const auto scale = [&](std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * constants.budget_scale));
  };
  FramexTimings base;
  return {scale(base.mirror_stagger), scale(base.mirror_attempt), scale(base.anime_check),
          scale(base.audio_branch), scale(base.movie_subtitles), scale(base.movy_sources)};
}

}  // namespace velto::framex
