// The titles provider's time limits. The program uses them as they stand;
// the engine's budget scale shrinks them along with every provider budget.
#pragma once

#include "velto/src/providers/provider_context.hpp"

#include <chrono>
#include <cstdint>

namespace velto::titles {

struct TitlesTimings {
  std::chrono::milliseconds list_wait{1'500};     // the provider list, before only the default is asked
  std::chrono::milliseconds lookup{8'000};        // one provider's stream reply
  std::chrono::milliseconds probe{6'000};         // one candidate's check
  std::chrono::milliseconds reply_probing{6'000}; // all checks of one reply
  std::chrono::milliseconds subtitles{5'000};     // the subtitle list
  std::chrono::milliseconds collect{16'000};      // the whole collection of outcomes
  std::chrono::milliseconds close_after_uhd{750}; // once an ultra-HD source in the wanted language is held
};

inline TitlesTimings titles_timings(const ResolutionConstants& constants) {
  const auto scale = [&](std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(limit.count()) * constants.budget_scale));
  };
  const TitlesTimings base;
  return {scale(base.list_wait), scale(base.lookup),  scale(base.probe),          scale(base.reply_probing),
          scale(base.subtitles), scale(base.collect), scale(base.close_after_uhd)};
}

}  // namespace velto::titles
