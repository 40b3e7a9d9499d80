// Media playlists whose first segment plays and that the engine refuses all
// the same, as unavailable: shared by the tests of the readiness checks and
// of the routes, which must refuse them alike.
#pragma once

#include <string>
#include <string_view>

namespace velto_test {

// 100,000 segments in about 1.8 MB, within the size the engine reads, the
// first named `first_segment`: more slots than a rewritten playlist may hold.
inline std::string past_slot_bound(std::string_view first_segment) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.000,\n";
  text.reserve(1'900'000);
  text.append(first_segment).append("\n");
  for (int i = 1; i < 100'000; ++i) text += "#EXTINF:2,\na" + std::to_string(i) + "\n";
  return text + "#EXT-X-ENDLIST\n";
}

// Two segments that both last 0: no time line to play or seek in.
inline std::string of_length_zero(std::string_view first_segment) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:0,\n";
  text.append(first_segment).append("\n#EXTINF:0.000,\nlast.ts\n#EXT-X-ENDLIST\n");
  return text;
}

}  // namespace velto_test
