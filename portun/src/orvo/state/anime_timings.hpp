// The bounds of the relations, alternative-titles and episode lookups: how
// long each waits for a limiter permit and how long each outside stage may
// take, its pacing wait included.
#pragma once

#include <chrono>

namespace orvo {

struct AnimeTimings {
  std::chrono::milliseconds relations_admission{2'000};
  std::chrono::milliseconds relations_jikan_stage{5'000};
  std::chrono::milliseconds relations_anilist_stage{6'000};

  std::chrono::milliseconds titles_admission{10'000};
  // A paced AniList call waits behind every other one; unbounded, a burst of
  // title lookups would hold the service's permits for minutes.
  std::chrono::milliseconds titles_anilist_stage{6'000};

  std::chrono::milliseconds count_admission{2'000};
  std::chrono::milliseconds count_jikan_bound{5'000};
  std::chrono::milliseconds count_jikan_head_start{1'500};  // before AniList is asked too
  std::chrono::milliseconds count_anilist_bound{6'000};
  std::chrono::milliseconds count_list_bound{6'000};

  std::chrono::milliseconds list_admission{10'000};
  // An episode list whose later pages failed is kept no longer than a
  // failure is remembered.
  std::chrono::milliseconds partial_list_life{15'000};
};

}  // namespace orvo
