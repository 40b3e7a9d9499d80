/*
 * Checks how a proxy key becomes an address that may be fetched, and how the list of permitted
 * hosts is put together. Keys are made by the test-side encoder; decode_proxy_key must turn them
 * back into http or https addresses, and check_proxy_target then weighs the result against a
 * ProxyHostAllowlist and the target policy, giving either a target or a status with a message. The
 * allow-list tests feed made-up environments and endpoint settings through small lookup functions,
 * so the process environment plays no part. Nothing here opens a connection.
 */
#include "velto/src/proxy/proxy_target.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "velto/tests/support/proxy_key_encoder.hpp"

namespace velto {
namespace {

namespace http = platform::http;
using testing::encode_key;


// The directory comes from a macro that the build has to define. A missing or malformed file makes
// the parser throw, so the test fails instead of passing over an empty list.
nlohmann::json fixture() {
  std::ifstream in(std::string(NALVO_FIXTURES_DIR) + "/proxy-key-vectors.json");
  return nlohmann::json::parse(in);
}

TEST(ProxyKeys, SharedVectorsDecodeToTheirAddresses) {
  const auto vectors = fixture();
  // Checked first and fatally: with a different scramble every key comparison below would fail,
  // hiding the real cause.
  ASSERT_EQ(vectors["scramble"], std::string(kProxyKeyScramble));
  for (const auto& v : vectors["vectors"]) {
    const std::string key = v["key"];
    const std::string url = v["url"];
    // Some vectors scramble plain text rather than an address: a key, but no target.
    const bool address = url.starts_with("http://") || url.starts_with("https://");
    // Vectors of plain text must decode to nothing, yet the encoder still has to reproduce their
    // key on the next line, so both directions are checked for each vector.
    EXPECT_EQ(decode_proxy_key(key), address ? std::optional<std::string>(url) : std::nullopt) << key;
    EXPECT_EQ(encode_key(url), key);
  }
  for (const auto& v : vectors["invalid"]) {
    const std::string key = v["key"];
    auto checked = check_proxy_target(key, ProxyHostAllowlist({"example.org"}));
    ASSERT_FALSE(checked) << v["why"];
    // A 400 says the key itself is bad. A readable key for a host off the list would give 403
    // instead, so this also tells the two kinds of refusal apart.
    EXPECT_EQ(checked.error().status, http::Status::bad_request) << v["why"];
  }
}

TEST(ProxyKeys, DecodingDetails) {
  const auto key = encode_key("https://graphql.anilist.co/");
  // "+" works like "-", and explicit padding decodes alike.
  std::string with_plus = key;
  // Rewrites the URL-safe Base64 symbols as their standard counterparts, '-' to '+' and '_' to
  // '/'.
  for (auto& c : with_plus) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A slash inside a key makes it invalid, as the refusal table shows, so the two spellings can be
  // compared only when the rewrite produced none.
  if (with_plus.find('/') == std::string::npos) {
    EXPECT_EQ(decode_proxy_key(with_plus), decode_proxy_key(key));
  }
  // Base64 is padded to a multiple of four symbols; a key already of such a length gains nothing
  // here.
  std::string padded = key;
  while (padded.size() % 4) padded += '=';
  EXPECT_EQ(decode_proxy_key(padded), decode_proxy_key(key));
  // A remainder of one symbol can never be completed.
  EXPECT_FALSE(decode_proxy_key(key.substr(0, (key.size() / 4) * 4 + 1)));
  // The scheme test is part of decoding.
  EXPECT_FALSE(decode_proxy_key(encode_key("ftp://graphql.anilist.co/")));
  // The scheme is compared case-sensitively, so an upper-case spelling is refused although URL
  // schemes ignore case in general.
  EXPECT_FALSE(decode_proxy_key(encode_key("HTTPS://graphql.anilist.co/")));
  EXPECT_FALSE(decode_proxy_key(""));
}

TEST(ProxyTarget, RefusalTable) {
  // An entry admits the domain and its subdomains. The loopback address is listed so that the last
  // check below gets past the list and meets the target policy.
  const ProxyHostAllowlist allowlist({"anilist.co", "kitsu.app", "image.tmdb.org", "127.0.0.1"});
  // Ends the messages for ports, credentials and private addresses, but not those for keys, hosts
  // or the scheme. It is compared byte for byte.
  const std::string suffix = "... /ᐠ - ˕ -マ";
  struct Case {
    std::string key;
    http::Status status;
    std::string message;  // empty: accepted
  };
  const auto k = [](std::string_view url) { return encode_key(url); };
  // Slashes around a key are trimmed, but one inside it is an error. notanilist.co ends in
  // anilist.co without a dot before it, so it is no subdomain. Escaped hosts are refused as
  // written: "%2E" decodes to '.' and "%71" to 'q', so those hosts would match the list once
  // decoded, but the raw spelling is what counts.
  const Case cases[] = {
      {k("https://graphql.anilist.co/"), http::Status::ok, ""},
      {k("https://graphql.anilist.co/") + "/", http::Status::ok, ""},
      {"/" + k("https://kitsu.app/api/edge/anime?x=1") + "//", http::Status::ok, ""},
      {k("https://anilist.co"), http::Status::ok, ""},
      {"", http::Status::bad_request, "invalid proxy key"},
      {"///", http::Status::bad_request, "invalid proxy key"},
      {k("https://graphql.anilist.co/").insert(4, "/"), http::Status::bad_request, "invalid proxy key"},
      {"abc$", http::Status::bad_request, "invalid proxy key"},
      {k("http://"), http::Status::bad_request, "invalid target URL"},
      {k("https://notanilist.co/"), http::Status::forbidden, "target host is not allowed"},
      {k("https://evil.example/"), http::Status::forbidden, "target host is not allowed"},
      {k("https://graphql.anilist%2Eco/"), http::Status::forbidden, "target host is not allowed"},
      {k("https://graphql.anilist.co./"), http::Status::forbidden, "target host is not allowed"},
      // the raw host is read past every slash and backslash, as the parser reads it
      {k("https:///graph%71l.anilist.co/"), http::Status::forbidden, "target host is not allowed"},
      {k("https://\\/graph%71l.anilist.co/"), http::Status::forbidden, "target host is not allowed"},
      {k("https://\\\\graphql.anilist%2Eco/"), http::Status::forbidden, "target host is not allowed"},
      {k("https:////graphql.anilist.co/"), http::Status::ok, ""},
      {k("https://graphql.anilist.co:22/"), http::Status::forbidden,
       "privileged target port is not allowed" + suffix},
      {k("https://user:pw@graphql.anilist.co/"), http::Status::forbidden,
       "target credentials are not allowed" + suffix},
      // Only https: an address spelled with http is refused whatever its port,
      // after the host checks have had their say.
      {k("http://graphql.anilist.co/"), http::Status::forbidden, "only https targets are fetched"},
      {k("http://anilist.co:443/x?y=1"), http::Status::forbidden, "only https targets are fetched"},
      {k("http://kitsu.app:8080/api"), http::Status::forbidden, "only https targets are fetched"},
      {k("http://notanilist.co/"), http::Status::forbidden, "target host is not allowed"},
  };
  for (const auto& c : cases) {
    auto checked = check_proxy_target(c.key, allowlist);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.key << " " << (checked ? "" : checked.error().message);
      continue;
    }
    // Fatal because error() may be read only on a refused result.
    ASSERT_FALSE(checked.has_value()) << c.key;
    EXPECT_EQ(checked.error().status, c.status) << c.key;
    EXPECT_EQ(checked.error().message, c.message) << c.key;
  }
  // An allow-listed private address is still refused by the target policy.
  auto loopback = check_proxy_target(k("http://127.0.0.1:8080/"), allowlist);
  ASSERT_FALSE(loopback);
  EXPECT_EQ(loopback.error().status, http::Status::forbidden);
  // The suffix also tells which check answered: the address is plain http too, but the message for
  // that has no suffix, so the private address was noticed first.
  EXPECT_TRUE(loopback.error().message.ends_with(suffix)) << loopback.error().message;
}

TEST(ProxyAllowlist, ParsingAndDefaults) {
  // Entries are lower-cased and trimmed, here also of U+3000, the ideographic space, and blank
  // ones are dropped: three comma-separated pieces leave two hosts.
  EXPECT_EQ(parse_allowlist(" AniList.CO , ,Kitsu.app\u3000"), (std::vector<std::string>{"anilist.co", "kitsu.app"}));
  EXPECT_TRUE(parse_allowlist(",").empty());
  EXPECT_TRUE(parse_allowlist("   ").empty());

  auto env_with = [](std::optional<std::string> value) {
    return [value](std::string_view name) -> std::optional<std::string> {
      return name == "VELTO_PROXY_HOSTS" ? value : std::nullopt;
    };
  };
  const auto defaults = upstream::Endpoints::defaults();
  EXPECT_EQ(ProxyHostAllowlist::from_environment(env_with(" A.example "), defaults).hosts(),
            (std::vector<std::string>{"a.example"}));
  // A variable that is set but names no host yields an empty list, not the defaults, so it shuts
  // out every host.
  EXPECT_TRUE(ProxyHostAllowlist::from_environment(env_with(","), defaults).hosts().empty());
  // Without the variable: AniList's and Kitsu's domains and the TMDB image
  // host, in a fixed order; anikoto only once it is configured.
  const auto built_in = ProxyHostAllowlist::from_environment(env_with(std::nullopt), defaults).hosts();
  EXPECT_EQ(built_in,
            (std::vector<std::string>{"anilist.co", "kitsu.io", "kitsu.app", "image.tmdb.org"}));
  // Cover images live on AniList's image host, a subdomain of its domain.
  const ProxyHostAllowlist allowlist(built_in);
  EXPECT_TRUE(allowlist.allows(*platform::weburl::parse("https://s4.anilist.co/file/x.jpg")));
  EXPECT_TRUE(allowlist.allows(*platform::weburl::parse("https://graphql.anilist.co/")));
  // The allowed domain has to be the end of the host name; standing at its beginning does not
  // count.
  EXPECT_FALSE(allowlist.allows(*platform::weburl::parse("https://anilist.co.fake-host.net/")));

  // Configured addresses join the list unless a domain already admits them.
  auto configured = upstream::Endpoints::load([](std::string_view n) -> std::optional<std::string> {
    if (n == "NALVO_ENDPOINT_ANIKOTO_API") return "https://api.fake-anikoto.net/";
    if (n == "NALVO_ENDPOINT_ANIKOTO_SITE") return "https://fake-anikoto.net/";
    if (n == "NALVO_ENDPOINT_KITSU_API") return "https://kitsu-mirror.fake-host.net/api/";
    if (n == "NALVO_ENDPOINT_ANILIST_GRAPHQL") return "https://graphql.anilist.co/";
    return std::nullopt;
  });
  ASSERT_TRUE(configured);
  // Addresses are reduced to their hosts. graphql.anilist.co is left out because anilist.co covers
  // it. Both anikoto hosts appear: api.fake-anikoto.net comes first, when nothing admits it yet,
  // and it does not admit its parent domain. The Kitsu mirror joins at the end.
  EXPECT_EQ(default_allowlist(*configured),
            (std::vector<std::string>{"anilist.co", "kitsu.io", "kitsu.app", "api.fake-anikoto.net",
                                      "fake-anikoto.net", "image.tmdb.org",
                                      "kitsu-mirror.fake-host.net"}));
  // The mirror counts as Kitsu beside the two built-in domains, while hosts configured for other
  // services stay out.
  EXPECT_EQ(kitsu_api_domains(*configured),
            (std::vector<std::string>{"kitsu.io", "kitsu.app", "kitsu-mirror.fake-host.net"}));
}

// Parameters after ';' and surrounding blanks are ignored, but the type must be in lower case. SVG
// is refused although it is an image type, and so is a missing header.
TEST(CoverContentType, OnlyTheUsualImageTypes) {
  EXPECT_TRUE(is_cover_content_type("image/png; charset=binary"));
  EXPECT_TRUE(is_cover_content_type(" image/webp "));
  EXPECT_TRUE(is_cover_content_type("image/avif"));
  EXPECT_FALSE(is_cover_content_type("IMAGE/PNG"));
  EXPECT_FALSE(is_cover_content_type("image/svg+xml"));
  EXPECT_FALSE(is_cover_content_type("text/html"));
  EXPECT_FALSE(is_cover_content_type(std::nullopt));
}

}  // namespace
}  // namespace velto
