/*
 * Checks how a subtitle entry from a service reply becomes one uniform JSON object, and how
 * several replies become one bounded list of tracks. Both functions get the same base address,
 * against which relative addresses are resolved. The first test compares whole objects, with
 * nullopt for a refused entry, while the second compares the track addresses in order.
 */
#include "velto/src/sources/titles_subtitles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velto {
namespace {

using json = nlohmann::json;

// Parsed once, on the first call. The optional is dereferenced unchecked, so the literal has to
// stay a valid address.
const platform::weburl::Url& base() {
  static const auto url = *platform::weburl::parse("https://api.fake-titles.net/");
  return url;
}

TEST(TitlesSubtitle, MakesTheUniformObject) {
  struct Case {
    json item;
    std::optional<json> expected;
  };
  // A "url" that is present wins even when unusable: the number 5 refuses the item although "file"
  // is good. In the same way a null "lang" hides "language", so "French" ends as "und", while
  // "Hindi" without "lang" gives "hi". Label and default flag pass through with their JSON type,
  // as 3, 1 and "yes" show.
  const Case cases[] = {
      {{{"url", "/subs/en.vtt"}, {"lang", "English"}, {"label", "English"}, {"isDefault", "yes"}},
       json{{"file", "https://api.fake-titles.net/subs/en.vtt"}, {"label", "English"}, {"language", "en"},
            {"default", "yes"}}},
      {{{"file", "https://subs.fake-titles.net/a.srt"}},
       json{{"file", "https://subs.fake-titles.net/a.srt"}, {"label", nullptr}, {"language", "und"},
            {"default", false}}},
      {{{"url", 5}, {"file", "https://subs.fake-titles.net/a.srt"}}, std::nullopt},
      {{{"url", "http://subs.fake-titles.net/a.srt"}}, std::nullopt},
      {{{"url", "https://10.0.0.1/a.srt"}}, std::nullopt},
      {{{"url", "https://subs.fake-titles.net/a.srt"}, {"lang", nullptr}, {"language", "French"}, {"default", 1},
        {"label", 3}},
       json{{"file", "https://subs.fake-titles.net/a.srt"}, {"label", 3}, {"language", "und"}, {"default", 1}}},
      {{{"url", "https://subs.fake-titles.net/a.srt"}, {"language", "Hindi"}},
       json{{"file", "https://subs.fake-titles.net/a.srt"}, {"label", nullptr}, {"language", "hi"},
            {"default", false}}},
      {json("https://subs.fake-titles.net/a.srt"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_titles_subtitle(c.item, base()), c.expected) << c.item.dump();
}

// The third English track on host a is dropped, while English on host b and French on host a still
// get in.
TEST(TitlesSubtitles, BoundedPerLanguageAndHostAndOverall) {
  std::vector<json> replies;
  replies.push_back(json{{"subtitles", json::array({
                              json{{"url", "https://a.fake-titles.net/en1.vtt"}, {"lang", "en"}},
                              json{{"url", "https://a.fake-titles.net/en2.vtt"}, {"lang", "en"}},
                              json{{"url", "https://a.fake-titles.net/en3.vtt"}, {"lang", "en"}},
                              json{{"url", "https://b.fake-titles.net/en1.vtt"}, {"lang", "en"}},
                              json{{"url", "https://a.fake-titles.net/fr1.vtt"}, {"lang", "fr"}},
                          })}});
  replies.push_back(json{{"subtitles", json::array({json{{"url", "https://a.fake-titles.net/fr1.vtt"}, {"lang", "de"}}})}});
  // Replies of the wrong shape add no tracks and do not stop the collecting.
  replies.push_back(json{{"subtitles", "none"}});
  replies.push_back(json::array());
  std::vector<std::string> sources;
  for (const auto& track : collect_titles_subtitles(replies, base())) sources.push_back(track.src);
  EXPECT_EQ(sources, (std::vector<std::string>{"https://a.fake-titles.net/en1.vtt", "https://a.fake-titles.net/en2.vtt",
                                               "https://b.fake-titles.net/en1.vtt", "https://a.fake-titles.net/fr1.vtt"}));

  // Each track has its own host, so only the overall limit can cut this list.
  json many = json::array();
  for (int i = 0; i < 200; ++i) {
    many.push_back(json{{"url", "https://h" + std::to_string(i) + ".fake-titles.net/s.vtt"}, {"lang", "en"}});
  }
  const std::vector<json> one{json{{"subtitles", many}}};
  const auto bounded = collect_titles_subtitles(one, base());
  // Asserted because back() on an empty vector is undefined.
  ASSERT_EQ(bounded.size(), kMaxTitlesSubtitles);
  EXPECT_EQ(bounded.back().src, "https://h79.fake-titles.net/s.vtt");
}

}  // namespace
}  // namespace velto
