// The resolve request: id texts, the body's checks, the canonical id table
// and the identity cache key.
#include "portun/src/orvo/identity/resolve_request.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using nlohmann::json;

// Builds the id part of a cache key for a request without ids, such as "anilist=&mal=&anidb=" and
// so on in the order of kIdSourceKeys. Reading the names from the table keeps the expected text in
// step when a source is added.
std::string empty_id_parts() {
  std::string parts;
  for (std::size_t i = 0; i < kIdSourceKeys.size(); ++i) {
    if (i > 0) parts += '&';
    parts += std::string(kIdSourceKeys[i]) + "=";
  }
  return parts;
}

// A refused body is recorded as a failure and replaced by an empty request, so the caller's
// remaining checks still run. Malformed JSON throws in json::parse before that.
ResolveRequest parsed(const char* body) {
  auto request = parse_resolve_request(json::parse(body));
  EXPECT_TRUE(request) << body;
  return request.value_or(ResolveRequest{});
}

TEST(JsonIdText, NumbersAndStrings) {
  struct Case {
    json value;
    std::optional<std::string> id;
  };
  // 9007199254740993 is 2^53 + 1, which a double can't hold, so the expected id ends in 2: whole
  // numbers pass through a double. 1e300 is held to the largest signed 64-bit value. Texts are
  // trimmed, with U+3000 counting as a space, but "007" keeps its zeros while "000" counts as no
  // id.
  const Case cases[] = {
      {21, "21"},
      {21.0, "21"},
      {" 21 ", "21"},
      {1.5, "1.5"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {"007", "007"},
      {"tt0388629", "tt0388629"},
      {json::parse("9007199254740993"), "9007199254740992"},
      {1e300, "9223372036854775807"},
      {0, std::nullopt},
      {-3, std::nullopt},
      {"-3", std::nullopt},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
      {"000", std::nullopt},
      {true, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_id_text(c.value), c.id) << c.value.dump();
}

// Index 16 pins the order of the table, which is also the order of the ids in the cache key.
TEST(SourceKeyIndex, ExactKeysOnly) {
  EXPECT_EQ(source_key_index("anilist"), 0u);
  EXPECT_EQ(source_key_index("anikotoEpisode"), 16u);
  for (const char* key : {"AniList", "anilist_id", "", "animeplanet"}) EXPECT_FALSE(source_key_index(key)) << key;
}

TEST(ParseResolveRequest, RefusedBodies) {
  for (const char* body : {R"([])", R"("x")", "null", R"({"ids":[]})", R"({"ids":"21"})", R"({"title":3})",
                           R"({"season":true})", R"({"format":{}})", R"({"year":"soon"})", R"({"year":2006.5})",
                           R"({"year":[2006]})"}) {
    EXPECT_FALSE(parse_resolve_request(json::parse(body))) << body;
  }
}

// A year in text that reads as a number is accepted but leaves the year empty, whereas "soon" gets
// the whole body refused.
TEST(ParseResolveRequest, YearForms) {
  EXPECT_EQ(parsed(R"({"year":2006.0})").year, 2006);
  EXPECT_EQ(parsed(R"({"year":"2006"})").year, std::nullopt);
  EXPECT_EQ(parsed(R"({"year":null})").year, std::nullopt);
  EXPECT_EQ(parsed(R"({"year":-5})").year, -5);
}

TEST(CanonicalIds, IdsObjectFirstThenTopLevelMembers) {
  struct Case {
    const char* body;
    std::optional<std::string> anilist;
  };
  // A null anilist_id lets the search go on to anilistId, but a 0 ends it without an id. Names
  // inside ids must match exactly, and "abc" shows that digits aren't required.
  const Case cases[] = {
      {R"({"ids":{"anilist":21},"anilist_id":5})", "21"},
      {R"({"ids":{"anilist":" 21 "}})", "21"},
      {R"({"anilist_id":null,"anilistId":7})", "7"},
      {R"({"anilist_id":0,"anilistId":7})", std::nullopt},
      {R"({"ids":{"anilist":"abc"}})", "abc"},
      {R"({"ids":{"AniList":21,"foo":2}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_ids(parsed(c.body))[IdSource::anilist], c.anilist) << c.body;
  const IdSlots slots = canonical_ids(parsed(R"({"ids":{"mal":5114},"malId":1})"));
  EXPECT_EQ(slots[IdSource::mal], "5114");
  EXPECT_EQ(write_ids_json(canonical_ids(parsed(R"({"malId":1,"anilist_id":2})"))).dump(), R"({"anilist":"2","mal":"1"})");
  EXPECT_EQ(write_ids_json(IdSlots{}), json::object());
}

TEST(IdentityCacheKey, PartsAndNormalisation) {
  // The part before the first bar holds the ids, followed by title, year, season and format. A
  // missing year is written as 0.
  EXPECT_EQ(identity_cache_key(parsed("{}")), empty_id_parts() + "||0||");
  const std::string one_piece =
      identity_cache_key(parsed(R"({"ids":{"anilist":"21"},"title":" One Piece ","season":"FALL","format":"TV"})"));
  EXPECT_TRUE(one_piece.starts_with("anilist=21&mal=&anidb=")) << one_piece;
  EXPECT_TRUE(one_piece.ends_with("&anikotoEpisode=|one piece|0|fall|tv")) << one_piece;
  EXPECT_EQ(identity_cache_key(parsed(R"({"title":"one piece"})")),
            identity_cache_key(parsed(R"({"title":" One Piece"})")));
  // Season is lowercased but not trimmed, unlike the title, so a leading space gives another key.
  EXPECT_NE(identity_cache_key(parsed(R"({"season":"FALL"})")), identity_cache_key(parsed(R"({"season":" FALL"})")));
  EXPECT_EQ(identity_cache_key(parsed(R"({"year":0})")), identity_cache_key(parsed("{}")));
  EXPECT_TRUE(identity_cache_key(parsed(R"({"year":-12})")).ends_with("||-12||"));
}

TEST(IdentityCacheKey, SeparatorsInsidePartsCannotMakeTwoRequestsMeet) {
  // Unescaped, both keys would end in "|0|b|c|".
  EXPECT_NE(identity_cache_key(parsed(R"({"season":"b|c"})")),
            identity_cache_key(parsed(R"({"season":"b","format":"c|"})")));
  EXPECT_NE(identity_cache_key(parsed(R"({"ids":{"anilist":"1&mal=2"}})")),
            identity_cache_key(parsed(R"({"ids":{"anilist":"1","mal":"2"}})")));
  // The percent sign has to be escaped too, or a title that already holds "%7C" could pass for one
  // with an escaped bar.
  EXPECT_NE(identity_cache_key(parsed(R"({"title":"a%7Cb"})")), identity_cache_key(parsed(R"({"title":"a|b"})")));
  EXPECT_TRUE(identity_cache_key(parsed(R"({"title":"50% & more"})")).ends_with("|50%25 %26 more|0||"));
}

}  // namespace
}  // namespace orvo
