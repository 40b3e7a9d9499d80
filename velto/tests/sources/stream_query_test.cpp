/*
 * Checks how a stream address is read and how a request is written back as its canonical query.
 * parse_stream_query gives either an error or a value that holds the request, the raw AniList
 * texts and the proxy's address pairs; serialize_stream_query turns the first two, plus optional
 * extra pairs, back into text. Small helpers flatten a parsed result into one string so that a
 * table row needs a single comparison. The last two tests call the index readers directly. No
 * state is shared between tests.
 */
#include "velto/src/sources/stream_query.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velto {
namespace {

// Parses the target and writes the result straight back, so one comparison covers both directions.
// The error kind is lost here, and a test that cares about it has to call the parser itself.
std::string canonical(const std::string& target) {
  auto query = parse_stream_query(target);
  if (!query) return "refused";
  return serialize_stream_query(query->request, query->anilist_values);
}

// An anime request needs an Anikoto episode id, or an AniList or MAL id together with a positive
// episode. An unreadable Anikoto id such as 12a is dropped, so the same target fails with
// episode=0 and passes with episode=4 on its AniList id. With a readable Anikoto id a missing or
// negative episode becomes 1. A language in the query overrides the one in the path.
TEST(StreamQuery, ReadsAndWritesBackTheCanonicalQuery) {
  struct Case {
    std::string target;
    std::string expected;  // the canonical query, or "refused"
  };
  // Some rows sit right at a limit. A session may hold 64 characters but not 65. With media_type a
  // movie takes an absent episode or exactly 1, so 01 fails, while a series needs a season of up
  // to four digits and an episode of up to five: 0012 reads as 12 and 12345 is refused. tmdb_id
  // stops at 4294967295, and eleven digits fail even when the value is small. An empty mal_id is
  // enough to refuse a title request, yet an empty season on a movie is ignored.
  const Case cases[] = {
      {"/stream/anikoto?anilist_id=21&episode=3", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anikoto_episode_id=12345", "anikoto_episode_id=12345&episode=1&language=sub"},
      {"/stream/anikoto?anikoto_episode_id=12a&anilist_id=21&episode=0", "refused"},
      {"/stream/anikoto?anikoto_episode_id=12a&anilist_id=21&episode=4", "anilist_id=21&episode=4&language=sub"},
      {"/stream/anikoto?anikoto_episode_id=77&episode=-5", "anikoto_episode_id=77&episode=1&language=sub"},
      {"/stream/s-2/123/Dub", "anikoto_episode_id=123&episode=1&language=dub"},
      {"/stream/s-2/123/Dub?language=sub", "anikoto_episode_id=123&episode=1&language=sub"},
      {"//stream//s-2//123//dub//extra", "anikoto_episode_id=123&episode=1&language=dub"},
      {"/stream/s-2/12%33/dub", "refused"},  // path segments are not decoded
      {"/stream/s-2", "refused"},
      {"/stream/anikoto?anilist_id=21&episode=3&language=", "refused"},
      {"/stream/anikoto?anilist_id=21&episode=3&language=%20DUB%20", "anilist_id=21&episode=3&language=dub"},
      {"/stream/anikoto?anilist_id=21&episode=3&language=+dub+", "anilist_id=21&episode=3&language=dub"},
      {"/stream/anikoto?anilist_id=21&episode=3&language=raw", "refused"},
      {"/stream/anikoto?anilist_id=21&episode=3&tmdb_id=5", "refused"},
      {"/stream/anikoto?anilist_id=21&episode=3&tmdb_id=", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=0&episode=3", "refused"},
      {"/stream/anikoto?anilist_id=21", "refused"},
      {"/stream/anikoto?mal_id=5&episode=2", "mal_id=5&episode=2&language=sub"},
      {"/stream/anikoto?anilist_id=021&anilist_id=x&mal_id=5&episode=2",
       "anilist_id=021&anilist_id=x&mal_id=5&episode=2&language=sub"},
      {"/stream/anikoto?anilist_id=%2B21&episode=%2B3", "anilist_id=%2B21&episode=3&language=sub"},
      // Names are decoded as values are; an unread value may be anything.
      {"/stream/anikoto?anilist%5Fid=21&epi%73ode=3&lang+uage=dub&u=%ZZ%E2%28", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=9223372036854775808&mal_id=1&episode=1",
       "anilist_id=9223372036854775808&mal_id=1&episode=1&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=2147483648", "refused"},  // overflow reads as 0
      {"/stream/anikoto?anilist_id=21&episode=3&preferred_quality=2160p",
       "anilist_id=21&episode=3&language=sub&preferred_quality=2160p"},
      {"/stream/anikoto?anilist_id=21&episode=3&preferred_quality=auto",
       "anilist_id=21&episode=3&language=sub&preferred_quality=auto"},
      {"/stream/anikoto?anilist_id=21&episode=3&preferred_quality=4k", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=3&preferred_quality=2160p&preferred_quality=hd",
       "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=3&session=ab-9", "anilist_id=21&episode=3&language=sub&session=ab-9"},
      {"/stream/anikoto?anilist_id=21&episode=3&session=", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=3&session=a_b", "refused"},
      {"/stream/anikoto?anilist_id=21&episode=3&session=" + std::string(65, 'a'), "refused"},
      {"/stream/anikoto?anilist_id=21&episode=3&session=" + std::string(64, 'a'),
       "anilist_id=21&episode=3&language=sub&session=" + std::string(64, 'a')},
      {"/stream/anikoto?anilist_id=21&episode=3&source_generation=9&variant=1&resource=2&unknown=x",
       "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?&&anilist_id=21&&episode=3&&", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=3#language=dub", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto", "refused"},

      {"/stream/watch/playlist?media_type=movie&tmdb_id=550", "media_type=movie&tmdb_id=550&episode=1&language=en"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&episode=1&season=",
       "media_type=movie&tmdb_id=550&episode=1&language=en"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&episode=2", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&episode=01", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&season=1", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=0&episode=3&language=EN",
       "media_type=tv&tmdb_id=1399&season=0&episode=3&language=en"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=0012&episode=00007&language=por",
       "media_type=tv&tmdb_id=1399&season=12&episode=7&language=por"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&episode=3", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=1&episode=0", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=1&episode=123456", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=12345&episode=1", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=-1&episode=1", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=1&episode=%2B1", "refused"},
      {"/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=1", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=0", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=4294967295",
       "media_type=movie&tmdb_id=4294967295&episode=1&language=en"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=4294967296", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=00000000550", "refused"},  // 11 digits
      {"/stream/watch/playlist?media_type=movie&tmdb_id=%2B550", "refused"},
      {"/stream/watch/playlist?media_type=movie", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&mal_id=", "refused"},
      {"/stream/s-2/1?media_type=movie&tmdb_id=550", "refused"},
      {"/stream/watch/playlist?media_type=Movie&tmdb_id=550", "refused"},
      {"/stream/watch/playlist?media_type=&tmdb_id=550", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&language=e", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&language=engl", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&language=%C3%A9s", "refused"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=550&language=%09De%0A",
       "media_type=movie&tmdb_id=550&episode=1&language=de"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.target), c.expected) << c.target;
}

// Several names can lead to one provider, as luna, vela and megaplay do. The request must also
// carry an id that the provider can use, so nova passes with a MAL id but not with an Anikoto id
// alone, and luna fails on a movie. The name gets none of the trimming or case folding that
// language gets, so Orion is refused.
TEST(StreamQuery, PinnedProviders) {
  struct Case {
    std::string query;
    // Compared on accepted rows only. There an empty value means that no provider was pinned,
    // which is what both auto and an empty provider pair give.
    std::optional<StreamProvider> provider;
    bool accepted;
  };
  const std::string anime = "/stream/anikoto?anilist_id=21&episode=3&provider=";
  const std::string mal_only = "/stream/anikoto?mal_id=5&episode=3&provider=";
  const std::string anikoto_only = "/stream/anikoto?anikoto_episode_id=9&provider=";
  const std::string movie = "/stream/watch/playlist?media_type=movie&tmdb_id=550&provider=";
  const Case cases[] = {
      {anime + "luna", StreamProvider::Megaplay, true},
      {anime + "vela", StreamProvider::Megaplay, true},
      {anime + "megaplay", StreamProvider::Megaplay, true},
      {anime + "nova", StreamProvider::Megavid, true},
      {anime + "cygnus", StreamProvider::Megavid, true},
      {anime + "orion", StreamProvider::FramexAnime, true},
      {anime + "framex", StreamProvider::FramexAnime, true},
      {anime + "mira", StreamProvider::Movy, true},
      {anime + "pyxis", StreamProvider::Movy, true},
      {anime + "auto", std::nullopt, true},
      {anime, std::nullopt, true},
      {anime + "Orion", std::nullopt, false},
      {anime + "orion%20", std::nullopt, false},
      {anime + "orion+", std::nullopt, false},
      {anime + "deva", std::nullopt, false},
      {anime + "ara", std::nullopt, false},
      {anime + "framex-title", std::nullopt, false},
      {anime + "luna&provider=movy", StreamProvider::Megaplay, true},  // the first pair counts
      {anime + "x&provider=luna", std::nullopt, false},
      {mal_only + "orion", std::nullopt, false},  // framex needs an AniList id
      {mal_only + "nova", StreamProvider::Megavid, true},
      {mal_only + "mira", StreamProvider::Movy, true},
      {anikoto_only + "luna", StreamProvider::Megaplay, true},
      {anikoto_only + "nova", std::nullopt, false},
      {anikoto_only + "mira", std::nullopt, false},
      {movie + "deva", StreamProvider::FramexTitle, true},
      {movie + "framex-title", StreamProvider::FramexTitle, true},
      {movie + "mira", StreamProvider::Movy, true},
      {movie + "luna", std::nullopt, false},
      {movie + "nova", std::nullopt, false},
      {movie + "orion", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto query = parse_stream_query(c.query);
    ASSERT_EQ(query.has_value(), c.accepted) << c.query;
    if (query) EXPECT_EQ(query->request.provider, c.provider) << c.query;
    else EXPECT_EQ(query.error(), StreamErrorKind::Invalid);
  }
}

// The order of the pairs in the address does not carry over: provider and session stand first here
// but are written after the id, episode and language. The alias framex comes back as orion, and
// the extra pairs follow in the order they are passed.
TEST(StreamQuery, WritesProvidersByDisplayNameAndExtrasLast) {
  const auto query = parse_stream_query("/stream/anikoto?provider=framex&session=s1&episode=3&anilist_id=21");
  ASSERT_TRUE(query.has_value());
  const std::vector<std::string> raw{"21"};
  EXPECT_EQ(serialize_stream_query(query->request, raw, {{"source_generation", "77"}, {"variant", "-1"}}),
            "anilist_id=21&episode=3&language=sub&provider=orion&session=s1&source_generation=77&variant=-1");
}

// The AniList text is decoded on reading and encoded afresh on writing, so its spelling can change
// while the value does not: %20 returns as + and a bare ~ as %7E. The text is no number, so
// mal_id=1 is what makes the request acceptable.
TEST(StreamQuery, EchoedValuesAreFormEncoded) {
  const std::string target = "/stream/anikoto?anilist_id=a%20b%26c%3D%C3%A9*-._~&mal_id=1&episode=1";
  const auto query = parse_stream_query(target);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(serialize_stream_query(query->request, query->anilist_values),
            "anilist_id=a+b%26c%3D%C3%A9*-._%7E&mal_id=1&episode=1&language=sub");
  // Bad percent-encoding and bad UTF-8 come back as the replacement character.
  const auto bad = parse_stream_query("/x?anilist_id=%FF%zz&mal_id=1&episode=1");
  ASSERT_TRUE(bad.has_value());
  // %FF decodes to a single byte that is not valid UTF-8 and turns into U+FFFD, the bytes EF BF
  // BD. %zz is no escape and stays as the three characters it was.
  EXPECT_EQ(bad->anilist_values, std::vector<std::string>{"\xEF\xBF\xBD%zz"});
}

// The canonical query has to stand on its own, whatever path it came from. In the second target
// the id 555 and the language sit in the path and must survive in the pairs; for titles,
// media_type must do the work of the path.
TEST(StreamQuery, RoundTripsToAnEqualRequest) {
  const std::string targets[] = {
      "/stream/anikoto?anilist_id=21&episode=3&language=dub&preferred_quality=auto&provider=nova&session=x-1",
      "/stream/s-2/555/sub?mal_id=9&provider=vela",
      "/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=2&episode=9&language=fr&provider=ara",
      "/stream/watch/playlist?media_type=movie&tmdb_id=7&preferred_quality=2160p",
  };
  for (const auto& target : targets) {
    const auto first = parse_stream_query(target);
    ASSERT_TRUE(first.has_value()) << target;
    const std::string query = serialize_stream_query(first->request, first->anilist_values);
    const auto second = parse_stream_query("/stream/anikoto?" + query);
    ASSERT_TRUE(second.has_value()) << query;
    // The requests are compared, not the texts, since an alias such as vela need not be written
    // back under the same name.
    EXPECT_EQ(second->request, first->request) << query;
  }
}

// The limit is inclusive: kMaxAnilistValues pairs pass and one more is refused. Each pair is kept
// and echoed, so without a bound the canonical query would grow with the input.
TEST(StreamQuery, BoundsTheEchoedAnilistValues) {
  std::string target = "/stream/anikoto?episode=1";
  for (std::size_t i = 0; i < kMaxAnilistValues; ++i) target += "&anilist_id=" + std::to_string(i + 1);
  EXPECT_TRUE(parse_stream_query(target).has_value());
  EXPECT_EQ(parse_stream_query(target + "&anilist_id=9").error(), StreamErrorKind::Invalid);
}

// The pairs of a proxy address as the parser hands them on, written out:
// "-" for absent, "invalid" for a pair that is there without a number.
template <typename T>
std::string index_text(const QueryIndex<T>& index) {
  // There are two layers to open. The outer one fails when the pair is there but holds no number;
  // the inner one is empty when there is no such pair. Mixing them up would turn a malformed index
  // into a missing one.
  if (!index) return "invalid";
  return *index ? std::to_string(**index) : "-";
}

// The ids in front are valid on their own, so the outcome depends on the pairs alone. An
// unreadable index does not fail the parse; it shows up in its own field.
std::string address_pairs(const std::string& pairs) {
  const auto query = parse_stream_query("/stream/anikoto/resource?anilist_id=21&episode=3&" + pairs);
  if (!query) return "refused";
  // The layout is put in quotes so that an empty one can be told from an absent one, which is a
  // bare dash.
  return "g=" + index_text(query->source_generation) + " v=" + index_text(query->variant) +
         " m=" + index_text(query->master_resource) + " r=" + index_text(query->resource) +
         " t=" + index_text(query->track) + " layout=" + (query->layout ? "'" + *query->layout + "'" : "-") +
         " uhd=" + (query->discover_uhd ? "1" : "0");
}

// For these names the first pair decides, even when it cannot be read: variant=x&variant=2 is
// invalid, not 2. The episode fields work the other way round.
TEST(StreamQuery, ReadsTheAddressPairsOnce) {
  struct Case {
    std::string pairs;
    std::string expected;
  };
  const std::string none = "g=- v=- m=- r=- t=- layout=- uhd=0";
  // Decoding comes before the number is read: %2B4 becomes +4 and gives 4, but a raw +4 becomes a
  // space and a 4, which is no number. A pair is split at its first equals sign, so layout=b=c
  // keeps b=c. The variant is a signed 32-bit value, and 2147483648 is one past its top.
  const Case cases[] = {
      {"", none},
      {"source_generation=12&variant=-1&master_resource=3&resource=4&track=0&layout=ab&discover_quality=2160p",
       "g=12 v=-1 m=3 r=4 t=0 layout='ab' uhd=1"},
      // A repeated pair: the first one counts, readable or not.
      {"variant=2&variant=x", "g=- v=2 m=- r=- t=- layout=- uhd=0"},
      {"variant=x&variant=2", "g=- v=invalid m=- r=- t=- layout=- uhd=0"},
      {"resource=1&resource=2&track=3&track=4", "g=- v=- m=- r=1 t=3 layout=- uhd=0"},
      {"layout=a&layout=b", "g=- v=- m=- r=- t=- layout='a' uhd=0"},
      {"discover_quality=hd&discover_quality=2160p", none},
      {"discover_quality=2160p&discover_quality=hd", "g=- v=- m=- r=- t=- layout=- uhd=1"},
      // Names and values are decoded; a raw '+' is a space.
      {"%76ariant=1&tr%61ck=%31", "g=- v=1 m=- r=- t=1 layout=- uhd=0"},
      {"resource=%2B4", "g=- v=- m=- r=4 t=- layout=- uhd=0"},
      {"resource=+4", "g=- v=- m=- r=invalid t=- layout=- uhd=0"},
      {"layout=a+b%21&discover_quality=2160%70", "g=- v=- m=- r=- t=- layout='a b!' uhd=1"},
      {"layout=b=c", "g=- v=- m=- r=- t=- layout='b=c' uhd=0"},
      // Empty values: an index without a number, a layout that is empty.
      {"variant=&master_resource", "g=- v=invalid m=invalid r=- t=- layout=- uhd=0"},
      {"source_generation=&track=", "g=invalid v=- m=- r=- t=invalid layout=- uhd=0"},
      {"layout=", "g=- v=- m=- r=- t=- layout='' uhd=0"},
      {"layout", "g=- v=- m=- r=- t=- layout='' uhd=0"},
      {"discover_quality=", none},
      // Other names, in any case or with an empty name, are nobody's.
      {"Variant=1&variant_=2&=3&RESOURCE=4&x=%ZZ&discover=2160p", none},
      {"=v&layout=1", "g=- v=- m=- r=- t=- layout='1' uhd=0"},
      // Past a fragment mark nothing is read.
      {"variant=1#resource=2", "g=- v=1 m=- r=- t=- layout=- uhd=0"},
      // Out of range is not a number.
      {"variant=2147483648&master_resource=18446744073709551616", "g=- v=invalid m=invalid r=- t=- layout=- uhd=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_pairs(c.pairs), c.expected) << c.pairs;
}

// A later pair replaces an earlier one, so tmdb_id=1&tmdb_id=550 asks for 550. In the media_type
// row the last value also decides which rules apply: as tv the target would be refused for its
// missing season. Repeated anilist_id values are kept side by side instead.
TEST(StreamQuery, EpisodeFieldsTakeTheLastPair) {
  struct Case {
    std::string target;
    std::string expected;
  };
  const Case cases[] = {
      {"/stream/anikoto?anilist_id=21&episode=3&episode=4", "anilist_id=21&episode=4&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=3&language=dub&language=sub", "anilist_id=21&episode=3&language=sub"},
      {"/stream/anikoto?anilist_id=21&episode=3&session=a&session=b",
       "anilist_id=21&episode=3&language=sub&session=b"},
      {"/stream/anikoto?mal_id=5&mal_id=6&episode=1", "mal_id=6&episode=1&language=sub"},
      {"/stream/watch/playlist?media_type=tv&media_type=movie&tmdb_id=550",
       "media_type=movie&tmdb_id=550&episode=1&language=en"},
      {"/stream/watch/playlist?media_type=movie&tmdb_id=1&tmdb_id=550",
       "media_type=movie&tmdb_id=550&episode=1&language=en"},
      // An empty pair still replaces an earlier one.
      {"/stream/anikoto?anilist_id=21&episode=3&episode=", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.target), c.expected) << c.target;
}

// A missing pair and a malformed one must stay apart: the first is a normal request, the second an
// error in this one field. The address itself is accepted in both cases.
TEST(QuerySourceGeneration, AbsentValueOrInvalid) {
  struct Case {
    std::string query;
    std::optional<std::uint64_t> value;
    bool valid;
  };
  // 18446744073709551615 is the largest 64-bit value, and one more makes the pair invalid rather
  // than wrapping to 0.
  const Case cases[] = {
      {"", std::nullopt, true},
      {"source_generation=12", 12, true},
      {"source_generation=%2B12", 12, true},
      {"source_generation=18446744073709551615", 18446744073709551615ULL, true},
      {"source_generation=18446744073709551616", std::nullopt, false},
      {"source_generation=", std::nullopt, false},
      {"source_generation", std::nullopt, false},
      {"source_generation=%2B", std::nullopt, false},
      {"source_generation=-1", std::nullopt, false},
      {"source_generation=1.0", std::nullopt, false},
      {"source_generation=+12", std::nullopt, false},  // '+' is a space: " 12"
      {"source_generation=7&source_generation=x", 7, true},
  };
  for (const auto& c : cases) {
    const auto query = parse_stream_query("/stream/anikoto/variant?anilist_id=21&episode=3&" + c.query);
    ASSERT_TRUE(query.has_value()) << c.query;
    const auto& generation = query->source_generation;
    ASSERT_EQ(generation.has_value(), c.valid) << c.query;
    // The inner optional is compared, so an absent pair must give no value rather than 0.
    if (generation) EXPECT_EQ(*generation, c.value) << c.query;
    else EXPECT_EQ(generation.error(), StreamErrorKind::Invalid);
  }
}

// The whole text has to be an ASCII decimal with at most one sign; a space, a hex prefix or a
// digit of another script makes it unreadable. Leading zeros are fine, so 007 is 7.
TEST(QueryIndex, VariantReadsSignedThirtyTwoBitDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;
  };
  // Empty braces stand for no value. The lowest value comes from numeric_limits because C++ reads
  // -2147483648 as a minus in front of a literal too large for a 32-bit int.
  const Case cases[] = {
      {"0", 0},           {"+2", 2},        {"-1", -1},      {"007", 7},
      {"2147483647", 2147483647},           {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", {}}, {"", {}},         {"+", {}},       {"-", {}},
      {"1.5", {}},        {" 1", {}},       {"1 ", {}},      {"+-1", {}},
      {"--1", {}},        {"0x1", {}},      {"١", {}},       {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_variant_index(c.text), c.want) << c.text;
}

// A leading plus is accepted but a minus is not, even in -0, where the value would fit. Text that
// overflows gives no value instead of a clamped one.
TEST(QueryIndex, UnsignedReadsSixtyFourBitDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},   {"+3", 3}, {"0003", 3}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", {}},       {"-1", {}}, {"-0", {}}, {"", {}}, {"+", {}}, {"++1", {}}, {"1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_index(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velto
