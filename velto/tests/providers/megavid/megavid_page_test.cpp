/*
 * Checks the megavid steps that need no network: building embed page addresses, finding the source
 * address in a page's payload script, and turning the source reply into a candidate. The page
 * address is an input to both later steps, first as the base and limit for the source address,
 * then as the origin of the candidate key. A failed payload gives nullopt, while a failed reply
 * gives an error kind that tells a missing episode from an outage.
 */
#include "velto/src/providers/megavid/megavid_page.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace velto::megavid;
using nlohmann::json;
using velto::StreamErrorKind;

constexpr const char* kSite = "https://fake-megavid.net";
constexpr const char* kPage = "https://fake-megavid.net/mal/21/1/sub";

// The order is the reverse of megaplay's, which puts AniList before MyAnimeList. Ids of zero add
// no address.
TEST(MegavidEmbedUrls, MyAnimeListFirst) {
  velto::StreamRequest r;
  r.mal_id = 21;
  r.episode = 1;
  r.language = "sub";
  EXPECT_EQ(megavid_embed_urls(kSite, r), (std::vector<std::string>{kPage}));
  r.anilist_id = 5;
  EXPECT_EQ(megavid_embed_urls(kSite, r),
            (std::vector<std::string>{kPage, "https://fake-megavid.net/ani/5/1/sub"}));
  r.mal_id = r.anilist_id = 0;
  EXPECT_TRUE(megavid_embed_urls(kSite, r).empty());
}

// The quote parameter changes only the quotes around the id attribute, so that both HTML quoting
// styles can be tested.
std::string page_with(std::string payload, std::string quote = "\"") {
  return "<html><script type=\"application/json\" id=" + quote + "player-payload" + quote + ">" + payload +
         "</script></html>";
}

TEST(MegavidPayload, AcceptsOnlyThePagesOwnSourcePath) {
  // The address is resolved against the page and must then be the page's own path plus "/source",
  // on the same https host. From /mal/21/1/sub, "sub/source" resolves to /mal/21/1/sub/source and
  // passes, while "source" resolves to /mal/21/1/source and fails. A query is kept, but a fragment
  // or user info is refused. The script has to hold one JSON value with nothing after it and needs
  // its closing tag.
  const struct {
    std::string page;
    std::optional<std::string> source;
  } cases[] = {
      {page_with(R"({"sourceUrl": "/mal/21/1/sub/source"})"), "https://fake-megavid.net/mal/21/1/sub/source"},
      {page_with(R"( {"sourceUrl": "https://fake-megavid.net/mal/21/1/sub/source?t=1"} )", "'"),
       "https://fake-megavid.net/mal/21/1/sub/source?t=1"},
      {page_with(R"({"sourceUrl": "sub/source"})"), "https://fake-megavid.net/mal/21/1/sub/source"},
      {page_with(R"({"sourceUrl": "source"})"), std::nullopt},
      {page_with(R"({"sourceUrl": "https://other.net/mal/21/1/sub/source"})"), std::nullopt},
      {page_with(R"({"sourceUrl": "/mal/21/1/sub/source#x"})"), std::nullopt},
      {page_with(R"({"sourceUrl": "https://u:p@fake-megavid.net/mal/21/1/sub/source"})"), std::nullopt},
      {page_with(R"({"sourceUrl": "http://fake-megavid.net/mal/21/1/sub/source"})"), std::nullopt},
      {page_with(R"({"sourceUrl": 5})"), std::nullopt},
      {page_with(R"({"sourceUrl": "/mal/21/1/sub/source"} trailing)"), std::nullopt},
      {page_with(std::string(200, '[') + std::string(200, ']')), std::nullopt},
      {"<script id=\"player-payload\">{\"sourceUrl\": \"/mal/21/1/sub/source\"}", std::nullopt},
      {"<p>nothing here</p>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_player_payload(c.page, kPage), c.source) << c.page;
}

TEST(MegavidSourceReply, OkRepliesWithAnHttpsMaster) {
  // An error of nullopt means the reply is accepted. The master's path must end in .m3u8 unless
  // the type is exactly "hls", and here, unlike megaplay, .m3u8 in the query is not enough. Only
  // the exact status "missing" means NotFound; the other refused replies count as Upstream.
  const struct {
    const char* reply;
    std::optional<StreamErrorKind> error;
  } cases[] = {
      {R"({"status": "ok", "source": "  https://cdn.fake.net/a/master.m3u8 "})", std::nullopt},
      {R"({"status": "ok", "source": "https://cdn.fake.net/a/play", "type": "hls"})", std::nullopt},
      {R"({"status": "ok", "source": "https://cdn.fake.net/a/play", "type": "HLS"})", StreamErrorKind::Upstream},
      {R"({"status": "ok", "source": "https://cdn.fake.net/a/play?x=.m3u8"})", StreamErrorKind::Upstream},
      {R"({"status": "ok", "source": "http://cdn.fake.net/a/master.m3u8"})", StreamErrorKind::Upstream},
      {R"({"status": "ok", "source": "https://u@cdn.fake.net/a/master.m3u8"})", StreamErrorKind::Upstream},
      {R"({"status": "ok", "source": 3})", StreamErrorKind::Upstream},
      {R"({"status": "missing"})", StreamErrorKind::NotFound},
      {R"({"status": "Missing"})", StreamErrorKind::Upstream},
      {R"({"status": 1})", StreamErrorKind::Upstream},
      {R"({})", StreamErrorKind::Upstream},
      {R"([])", StreamErrorKind::Upstream},
  };
  for (const auto& c : cases) {
    auto parsed = parse_megavid_source_reply(json::parse(c.reply), kSite, kPage, "sub");
    // Success is mapped to nullopt so that one column can describe accepted and refused replies
    // alike.
    EXPECT_EQ(parsed ? std::nullopt : std::optional(parsed.error()), c.error) << c.reply;
  }
}

TEST(MegavidSourceReply, FillsTheCandidate) {
  auto parsed = parse_megavid_source_reply(json::parse(R"({"status": "ok",
      "source": "https://cdn.fake.net/a/master.m3u8", "intro": {"start": 0, "end": 80},
      "tracks": [{"file": "https://cdn.fake.net/en.vtt", "label": "English"}]})"),
                                           kSite, kPage, "dub");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->provider, velto::StreamProvider::Megavid);
  // The key is the page's path without the host. The language below comes from the argument, which
  // is why it is "dub" although the path says "sub".
  EXPECT_EQ(parsed->candidate_key, "/mal/21/1/sub");
  EXPECT_EQ(parsed->language, "dub");
  EXPECT_EQ(parsed->tracks.size(), 1u);
  EXPECT_EQ(parsed->details.intro->end, 80);
}

}  // namespace
