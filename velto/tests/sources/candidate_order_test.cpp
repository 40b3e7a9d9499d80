/*
 * Tests two orderings by running them through a stable sort and reading back the names. The first
 * ranks candidates by the height of their best variant, with those that have no master text in
 * front. The second ranks rows by language and moves the wanted one ahead. Entries that compare
 * equal must keep their input order in both, which the expected lists check.
 */
#include "velto/src/sources/candidate_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using velto::ResolvedSource;

ResolvedSource candidate(std::string name, std::string master) {
  ResolvedSource c;
  c.url = std::move(name);
  // An empty text leaves the pointer null, which is how a candidate without a master is modelled
  // here; url merely carries the name to read back.
  if (!master.empty()) c.master_text = std::make_shared<const std::string>(std::move(master));
  return c;
}

std::string master(std::uint32_t height) {
  return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x" + std::to_string(height) + "\nv.m3u8\n";
}

std::vector<std::string> sorted_urls(std::vector<ResolvedSource> list) {
  std::stable_sort(list.begin(), list.end(), velto::compare_by_best_variant);
  std::vector<std::string> urls;
  for (const auto& c : list) urls.push_back(c.url);
  return urls;
}

TEST(CandidateOrder, EmptyMastersFirstThenTheTallestVariant) {
  const std::string media = "#EXTM3U\n#EXTINF:4,\nseg.ts\n";
  // "a" and "d" both reach 1080, so neither sorts before the other and they stay in input order
  // behind the 2160 of "b".
  EXPECT_EQ(sorted_urls({candidate("a", master(1080)), candidate("b", master(2160)), candidate("c", master(720)),
                         candidate("d", master(1080))}),
            (std::vector<std::string>{"b", "a", "d", "c"}));
  EXPECT_EQ(sorted_urls({candidate("uhd", master(2160)), candidate("empty", "")}),
            (std::vector<std::string>{"empty", "uhd"}));
  // A media playlist has no variant: height 0, after every taller master and
  // after every candidate still without a text.
  EXPECT_EQ(sorted_urls({candidate("media", media), candidate("sd", master(480)), candidate("empty", "")}),
            (std::vector<std::string>{"empty", "sd", "media"}));
  // Two candidates without a text must compare as equal. Answering true both ways round would
  // break the strict weak ordering that std::stable_sort requires.
  EXPECT_FALSE(velto::compare_by_best_variant(candidate("x", ""), candidate("y", "")));
}

TEST(CandidateOrder, RowsInTheWantedLanguageComeFirst) {
  struct Row {
    std::string server, language;
  };
  auto order = [](std::vector<Row> rows, velto::OriginalFirst by) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return by(a.language, b.language); });
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.server);
    return names;
  };
  const std::vector<Row> rows = {{"miami", "original"}, {"munich", "de"}, {"boise", "original"}, {"berlin", "de"}};
  EXPECT_EQ(order(rows, {"en", "de"}), (std::vector<std::string>{"munich", "berlin", "miami", "boise"}));
  const std::vector<Row> english = {{"a", "fr"}, {"b", "original"}, {"c", "en"}, {"d", "Original"}};
  // With "en" in both places, "original" ranks level with "en", so "b" stays ahead of "c".
  // "Original" with a capital is not recognised and stays behind with "fr".
  EXPECT_EQ(order(english, {"en", "en"}), (std::vector<std::string>{"b", "c", "a", "d"}));
}

}  // namespace
