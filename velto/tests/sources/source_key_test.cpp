/*
 * Tests the identity of a source at two levels. The cache key combines a provider with a request
 * stripped of the fields that must not separate entries, and the race key is that stripped request
 * alone. The generation is a hash over the provider's label, the source's own fields, its tracks
 * and a master text passed in separately, and stamping stores both the hash and that text. Lists
 * of small changes to one base value show which fields count.
 */
#include "velto/src/sources/source_generation.hpp"
#include "velto/src/sources/source_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace velto {
namespace {

// Session, prefer_2160p and provider are filled in on purpose, so that clearing them is visible in
// the key.
StreamRequest anime_request() {
  return StreamRequest{.anikoto_episode_id = "123", .language = "sub", .session = "abc", .anilist_id = 21,
                       .mal_id = 5, .episode = 3, .prefer_2160p = true, .provider = StreamProvider::Megavid};
}

TEST(SourceKey, ClearsWhatMustNotSplitTheCache) {
  const StreamRequest request = anime_request();
  // The key's provider comes from the argument: the request names Megavid, the key holds Movy, and
  // the provider inside the kept request is emptied.
  const SourceKey key = source_cache_key(StreamProvider::Movy, request);
  EXPECT_EQ(key.provider, StreamProvider::Movy);
  EXPECT_EQ(key.request.session, "");
  EXPECT_FALSE(key.request.prefer_2160p);
  EXPECT_FALSE(key.request.prefer_auto);
  EXPECT_EQ(key.request.provider, std::nullopt);
  EXPECT_EQ(key.request.anikoto_episode_id, "123");
  EXPECT_EQ(key.request.anilist_id, 21);
  EXPECT_EQ(key.request.mal_id, 5);
  EXPECT_EQ(key.request.episode, 3);
  EXPECT_EQ(key.request.language, "sub");
}

TEST(SourceKey, EqualExactlyWhenTheKeptPartsAre) {
  const StreamRequest base = anime_request();
  auto key_of = [](StreamRequest r, StreamProvider p = StreamProvider::Megaplay) { return source_cache_key(p, r); };
  const SourceKey reference = key_of(base);
  const std::hash<SourceKey> hash;

  // These changes touch only cleared fields, so keys, hashes and race keys must all stay equal.
  // Equal keys with unequal hashes would be lost in an unordered container.
  const std::function<void(StreamRequest&)> same[] = {
      [](StreamRequest& r) { r.session = "other"; },
      [](StreamRequest& r) { r.prefer_2160p = false; r.prefer_auto = true; },
      [](StreamRequest& r) { r.provider = StreamProvider::Movy; },
      [](StreamRequest& r) { r.provider.reset(); },
  };
  for (const auto& change : same) {
    StreamRequest r = base;
    change(r);
    EXPECT_EQ(key_of(r), reference);
    EXPECT_EQ(hash(key_of(r)), hash(reference));
    EXPECT_EQ(race_key(r), race_key(base));
  }
  // Each of these fields selects other content. The hashes are not compared here, because unequal
  // keys may share one.
  const std::function<void(StreamRequest&)> different[] = {
      [](StreamRequest& r) { r.language = "dub"; },
      [](StreamRequest& r) { r.episode = 4; },
      [](StreamRequest& r) { r.anilist_id = 22; },
      [](StreamRequest& r) { r.mal_id = 0; },
      [](StreamRequest& r) { r.anikoto_episode_id = "124"; },
      [](StreamRequest& r) { r.title = TitleKey{TitleKind::Tv, 1399, 1}; },
  };
  for (const auto& change : different) {
    StreamRequest r = base;
    change(r);
    EXPECT_NE(key_of(r), reference);
    EXPECT_NE(race_key(r), race_key(base));
  }
  // The provider separates cache keys but is no part of the race key, so one request has the same
  // race key for all providers.
  EXPECT_NE(key_of(base, StreamProvider::Movy), reference);
  EXPECT_EQ(race_key(base), reference.request);
}

SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Serves as the base that later tests change one field at a time. Its two tracks carry opposite
// default and forced flags, and the second has an empty label, so that each edit below really
// alters a value.
ResolvedSource full_source() {
  ResolvedSource source{
      .provider = StreamProvider::Movy,
      .url = "https://a.example/m.m3u8",
      .master_text = text("old master"),
      .tracks = {{"https://s.example/en.vtt", "English", "en", "subtitles", true, false},
                 {"https://s.example/fr.vtt", "", "fr", "captions", false, true}},
      .candidate_key = "tv:1399:1:3:en:0",
      .language = "en",
  };
  source.details.server = "miami";
  return source;
}

TEST(SourceGeneration, IsFnv1aOverTheStatedParts) {
  // A source with nothing in it: the label, then four zero bytes around the line feed of M.
  EXPECT_EQ(source_generation(ResolvedSource{.provider = StreamProvider::Megaplay}, ""), 17405054095332438481ULL);
  EXPECT_EQ(source_generation(ResolvedSource{.provider = StreamProvider::FramexMovie3}, ""), 9863789281682860884ULL);
  // The text hashed is the second argument; the "old master" held by the source plays no part.
  EXPECT_EQ(source_generation(full_source(), "#EXTM3U\n"), 11388916574742742102ULL);
}

TEST(SourceGeneration, StampingUsesAndKeepsTheGivenText) {
  const SharedText master = text("#EXTM3U\n");
  // The text inside the source is replaced by the given one, and the hash equals the one computed
  // directly from the same parts above.
  const ResolvedSource stamped = stamp_source_generation(full_source(), master);
  EXPECT_EQ(stamped.generation, 11388916574742742102ULL);
  EXPECT_EQ(stamped.master_text, master);  // the very object, not a copy
  // A null text becomes an empty string object, so the stamped pointer can be dereferenced. The
  // hash matches the Megaplay source with an empty text.
  const ResolvedSource without_text = stamp_source_generation(ResolvedSource{}, nullptr);
  ASSERT_NE(without_text.master_text, nullptr);
  EXPECT_EQ(*without_text.master_text, "");
  EXPECT_EQ(without_text.generation, 17405054095332438481ULL);
}

TEST(SourceGeneration, WhatCountsAndWhatDoesNot) {
  const std::uint64_t reference = source_generation(full_source(), "m");
  // Server name, skip ranges, duration, language list and alternative URL leave the generation
  // alone, and so does the text already stored in the source.
  const std::function<void(ResolvedSource&)> same[] = {
      [](ResolvedSource& s) { s.details.server = "boise"; },
      [](ResolvedSource& s) { s.details.duration = 1440.5; },
      [](ResolvedSource& s) { s.details.intro = SkipRange{1, 2}; s.details.outro = SkipRange{3, 4}; },
      [](ResolvedSource& s) { s.details.languages = {"en", "ja"}; },
      [](ResolvedSource& s) { s.master_text = text("another old text"); },
      [](ResolvedSource& s) { s.alt_url = "https://b.example/m.m3u8"; },
  };
  for (const auto& change : same) {
    ResolvedSource s = full_source();
    change(s);
    EXPECT_EQ(source_generation(s, "m"), reference);
  }
  // Tracks count by content, order and number: swapping the two changes the hash just as dropping
  // one does.
  const std::function<void(ResolvedSource&)> different[] = {
      [](ResolvedSource& s) { s.provider = StreamProvider::Megaplay; },
      [](ResolvedSource& s) { s.candidate_key += "x"; },
      [](ResolvedSource& s) { s.language.reset(); },
      [](ResolvedSource& s) { s.url += "?x"; },
      [](ResolvedSource& s) { s.tracks[1].label = "French"; },
      [](ResolvedSource& s) { s.tracks[1].forced = false; },
      [](ResolvedSource& s) { s.tracks[0].default_track = false; },
      [](ResolvedSource& s) { s.tracks[0].kind = "captions"; },
      [](ResolvedSource& s) { std::swap(s.tracks[0], s.tracks[1]); },
      [](ResolvedSource& s) { s.tracks.pop_back(); },
  };
  for (const auto& change : different) {
    ResolvedSource s = full_source();
    change(s);
    EXPECT_NE(source_generation(s, "m"), reference);
  }
  EXPECT_NE(source_generation(full_source(), "m2"), reference);
}

TEST(SourceGeneration, EdgesOfTheParts) {
  ResolvedSource absent = full_source();
  absent.language.reset();
  ResolvedSource empty = full_source();
  empty.language = "";
  // An absent language and an empty one give the same hash, so the generation cannot tell them
  // apart.
  EXPECT_EQ(source_generation(absent, "m"), source_generation(empty, "m"));

  ResolvedSource movie_server = full_source();
  movie_server.provider = StreamProvider::FramexMovie2;
  ResolvedSource anime = full_source();
  anime.provider = StreamProvider::FramexAnime;
  // Two different providers can hash alike: these two share a label, and the label is what goes
  // into the hash. The generation alone therefore does not identify the provider.
  EXPECT_EQ(source_generation(movie_server, "m"), source_generation(anime, "m"));

  // Parts are kept apart by their zero bytes: moving a byte across a boundary changes the hash.
  ResolvedSource a = full_source(), b = full_source();
  // Joined without a separator, both pairs would read "abc" and the two sources would collide.
  a.candidate_key = "ab";
  a.language = "c";
  b.candidate_key = "a";
  b.language = "bc";
  EXPECT_NE(source_generation(a, "m"), source_generation(b, "m"));
}

TEST(SourceGeneration, ZeroIsNeverAGeneration) {
  // Zero is moved to 1, so those two inputs share a result; the larger value passes through
  // unchanged.
  EXPECT_EQ(nonzero_generation(0), 1u);
  EXPECT_EQ(nonzero_generation(1), 1u);
  EXPECT_EQ(nonzero_generation(12345), 12345u);
}

}  // namespace
}  // namespace velto
