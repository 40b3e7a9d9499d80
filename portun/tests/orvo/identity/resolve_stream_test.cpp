// The stream address of an episode, built from the request alone.
#include "portun/src/orvo/identity/resolve_stream.hpp"

#include <gtest/gtest.h>

#include "portun/src/orvo/app/replies.hpp"

namespace orvo {
namespace {

using nlohmann::json;

struct Answer {
  unsigned status;
  std::string body;
};

Answer answer(const char* body) {
  auto response = build_resolve_stream_reply(json::parse(body));
  return {static_cast<unsigned>(response.status()),
          std::string(std::get<std::string>(response.body))};
}

TEST(ResolveStreamReply, Addresses) {
  struct Case {
    const char* body;
    const char* url;
  };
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
  for (const auto& c : cases) {
    const auto got = answer(c.body);
    EXPECT_EQ(got.status, 200u) << c.body;
    EXPECT_EQ(json::parse(got.body), (json{{"source", "anikoto"}, {"status", "ready"}, {"velto_url", c.url}}))
        << c.body;
  }
}

TEST(ResolveStreamReply, Refusals) {
  const std::string invalid = "invalid stream request" + std::string(kMessageSuffix);
  const std::string language = "language must be sub or dub" + std::string(kMessageSuffix);
  const std::string required = "an anime id and episode are required" + std::string(kMessageSuffix);
  struct Case {
    const char* body;
    const std::string& error;
  };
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
  for (const auto& c : cases) {
    const auto got = answer(c.body);
    EXPECT_EQ(got.status, 422u) << c.body;
    EXPECT_EQ(got.body, json({{"error", c.error}}).dump()) << c.body;
  }
}

}  // namespace
}  // namespace orvo
