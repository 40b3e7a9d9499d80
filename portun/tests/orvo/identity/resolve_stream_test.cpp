// The stream address of an episode, built from the request alone.
#include "portun/src/orvo/identity/resolve_stream.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using nlohmann::json;

std::expected<std::string, MetadataError> address(const char* body) { return build_stream_address(json::parse(body)); }

TEST(StreamAddress, Addresses) {
  struct Case {
    const char* body;
    const char* url;
  };
  // An anikotoEpisode id takes the place of the other ids and of the episode number, which is why
  // episode 0 or -2 passes there. It is form-encoded: "a b&c=d" becomes "a+b%26c%3Dd". Numeric ids
  // lose leading zeros, so "0021" becomes 21, and a missing or null language means sub.
  const Case cases[] = {
      {R"({"episode":3,"mal_id":5114})", "/stream/anikoto?mal_id=5114&episode=3&language=sub"},
      {R"({"episode":3,"ids":{"anilist":"0021"},"malId":5114,"language":" DUB "})",
       "/stream/anikoto?anilist_id=21&mal_id=5114&episode=3&language=dub"},
      {R"({"episode":3.0,"anilistId":21,"language":null})", "/stream/anikoto?anilist_id=21&episode=3&language=sub"},
      {R"({"episode":0,"ids":{"anikotoEpisode":"a b&c=d"}})",
       "/stream/anikoto?anikoto_episode_id=a+b%26c%3Dd&language=sub"},
      {R"({"episode":-2,"ids":{"anikotoEpisode":"991"},"mal_id":"x"})",
       "/stream/anikoto?anikoto_episode_id=991&language=sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(address(c.body), c.url) << c.body;
}

TEST(StreamAddress, Refusals) {
  constexpr MetadataError invalid = MetadataError::invalid_stream_request;
  constexpr MetadataError language = MetadataError::language_not_sub_or_dub;
  constexpr MetadataError required = MetadataError::anime_id_and_episode_required;
  struct Case {
    const char* body;
    MetadataError error;
  };
  // A missing or mistyped episode is an invalid request even beside an anikotoEpisode id. An
  // episode of 0, or an id that can't be used, is reported as required instead: sixteen digits,
  // "12ab" and -21 count as no id. An empty language is refused, though null falls back to sub.
  const Case cases[] = {
      {"[]", invalid},
      {R"({"ids":[]})", invalid},
      {R"({"mal_id":5114})", invalid},
      {R"({"ids":{"anikotoEpisode":"9"}})", invalid},
      {R"({"episode":"3","mal_id":5114})", invalid},
      {R"({"episode":3.5,"mal_id":5114})", invalid},
      {R"({"episode":1e300,"mal_id":5114})", invalid},
      {R"({"episode":3,"mal_id":5114,"language":1})", invalid},
      {R"({"episode":3,"mal_id":5114,"language":"raw"})", language},
      {R"({"episode":3,"mal_id":5114,"language":""})", language},
      {R"({"episode":0,"mal_id":5114})", required},
      {R"({"episode":3})", required},
      {R"({"episode":3,"anilist_id":"1234567890123456"})", required},
      {R"({"episode":3,"anilist_id":"12ab"})", required},
      {R"({"episode":3,"anilist_id":-21})", required},
  };
  // Comparing with std::unexpected checks the error kind as well as the refusal, so a body refused
  // for another reason fails the test.
  for (const auto& c : cases) EXPECT_EQ(address(c.body), std::unexpected(c.error)) << c.body;
}

}  // namespace
}  // namespace orvo
