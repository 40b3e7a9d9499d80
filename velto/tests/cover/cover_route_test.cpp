// The cover route through the engine's router and layers, against a fake
// image host: where each reply comes from, what is stored, and what is never
// stored.
#include "velto/src/cover/cover_route.hpp"

#include <gtest/gtest.h>

#include "velto/tests/cover/cover_fixture.hpp"

namespace cover_test {
namespace {

using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;

TEST(CoverRoute, MissThenHitThenDiskAfterRestart) {
  Fixture f;
  const std::string url = image_url("/t/p/w342/poster.jpg");
  const std::string image = png_bytes(4000);
  f.images.route("GET", "/t/p/w342/poster.jpg")
      .reply(200, image)
      .header("Content-Type", "image/png; q=1")
      .header("Cache-Control", "no-store")
      .header("ETag", "\"abc\"");

  auto miss = f.get(url, "Accept: image/avif,image/webp,*/*\r\n");
  EXPECT_EQ(status_line(miss), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(miss), image);
  EXPECT_EQ(header_value(miss, "x-cache"), "MISS");
  // Served as its bare type: parameters from the host are not passed on.
  EXPECT_EQ(header_value(miss, "content-type"), "image/png");
  EXPECT_EQ(header_value(miss, "cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header_value(miss, "content-length"), "4000");
  EXPECT_EQ(header_value(miss, "etag"), "<none>");
  EXPECT_NE(header_value(miss, "date"), "<none>");
  // The route's own fields in their order; the layers add theirs after.
  auto names = header_names(miss);
  const std::vector<std::string> own{"content-type", "cache-control", "content-length", "date", "x-cache"};
  ASSERT_GE(names.size(), own.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + own.size()), own);

  const auto sent = f.images.journal().back();
  EXPECT_EQ(sent.header("referer").value_or(""), "https://anilist.co/");
  EXPECT_EQ(sent.header("accept").value_or(""), "image/avif,image/webp,*/*");

  // Memory, whatever form the page's address takes.
  for (const std::string& target : {cover_path(url), cover_path(url, "?image-retry=2"),
                                    "/!cover!/" + velto::testing::encode_key(url)}) {
    auto hit = f.send("GET", target);
    EXPECT_EQ(header_value(hit, "x-cache"), "HIT") << target;
    EXPECT_EQ(body_of(hit), image);
    EXPECT_EQ(header_value(hit, "content-type"), "image/png");
  }
  EXPECT_EQ(f.images.count("GET", "/t/p/w342/poster.jpg"), 1u);

  // Disk, after a restart; the disk hit fills memory again.
  ASSERT_TRUE(f.eventually([&] { return std::filesystem::exists(f.file_of(url)); }));
  f.drain_pool();
  EXPECT_EQ(f.files().size(), 1u);
  f.restart();
  auto disk = f.get(url);
  EXPECT_EQ(header_value(disk, "x-cache"), "DISK");
  EXPECT_EQ(body_of(disk), image);
  EXPECT_EQ(header_value(disk, "content-length"), "4000");
  EXPECT_EQ(header_value(disk, "date"), header_value(miss, "date"));
  EXPECT_EQ(header_value(f.get(url), "x-cache"), "HIT");
  EXPECT_EQ(f.images.count("GET", "/t/p/w342/poster.jpg"), 1u);
}

// A type longer than an entry file may hold: the cover is served and kept in
// memory, and no file is written that no later run could read.
TEST(CoverRoute, ATypeTheDiskCannotHoldIsServedWithoutAFile) {
  Fixture f;
  const std::string url = image_url("/t/p/w342/long-type.png");
  const std::string image = png_bytes(300);
  const std::string type = "image/png; x=" + std::string(33'000, 'a');
  f.images.route("GET", "/t/p/w342/long-type.png").reply(200, image).header("Content-Type", type);

  auto miss = f.get(url);
  EXPECT_EQ(status_line(miss), "HTTP/1.1 200 OK");
  EXPECT_EQ(header_value(miss, "x-cache"), "MISS");
  EXPECT_EQ(header_value(miss, "content-type"), "image/png");
  EXPECT_EQ(body_of(miss), image);
  f.drain_pool();
  EXPECT_TRUE(f.files().empty());
  auto hit = f.get(url);
  EXPECT_EQ(header_value(hit, "x-cache"), "HIT");
  EXPECT_EQ(body_of(hit), image);
  EXPECT_EQ(f.images.count("GET", "/t/p/w342/long-type.png"), 1u);
}

TEST(CoverRoute, HeadStoresLikeGetAndOtherMethodsAreRefused) {
  Fixture f;
  const std::string url = image_url("/t/p/w92/small.webp");
  f.images.route("GET", "/t/p/w92/small.webp").reply(200, png_bytes(50)).header("Content-Type", "image/webp");

  auto head = f.send("HEAD", cover_path(url));
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(header_value(head, "x-cache"), "MISS");
  EXPECT_EQ(header_value(head, "content-length"), "50");
  EXPECT_EQ(body_of(head), "");
  EXPECT_TRUE(f.in_memory(url));
  EXPECT_EQ(header_value(f.get(url), "x-cache"), "HIT");

  auto post = f.send("POST", cover_path(url));
  EXPECT_EQ(status_line(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_TRUE(has_header(post, "allow: GET,HEAD"));
}

TEST(CoverRoute, AddressFormsThatNormaliseAlikeShareOneEntry) {
  Fixture f;
  f.images.route("GET", "/t/p/original/back.jpg").reply(200, png_bytes()).header("Content-Type", "image/jpeg");
  EXPECT_EQ(header_value(f.get(image_url("/t/p/original/back.jpg")), "x-cache"), "MISS");
  EXPECT_EQ(header_value(f.get("https://IMAGE.Fake-TMDB.net:443/t/p/original/back.jpg"), "x-cache"), "HIT");
  EXPECT_EQ(f.images.count("GET", "/t/p/original/back.jpg"), 1u);
}

// Keys the check refuses, with its status and text; the host is never asked.
TEST(CoverRoute, RefusedKeysNeverReachTheHost) {
  Fixture f;
  struct Case {
    std::string key;
    std::string status;
    std::string text;
  };
  using velto::testing::encode_key;
  const std::string good = encode_key(image_url("/a.jpg"));
  const std::vector<Case> cases{
      {"", "400 Bad Request", "invalid proxy key"},
      {good.substr(0, 4) + "/" + good.substr(4), "400 Bad Request", "invalid proxy key"},
      {good + "*", "400 Bad Request", "invalid proxy key"},
      // A length of 4n + 1 cannot be completed into base64.
      {good.substr(0, good.size() - (good.size() - 1) % 4), "400 Bad Request", "invalid proxy key"},
      {encode_key("ftp://image.fake-tmdb.net/a.jpg"), "400 Bad Request", "invalid proxy key"},
      {encode_key("HTTPS://image.fake-tmdb.net/a.jpg"), "400 Bad Request", "invalid proxy key"},
      {encode_key("http://"), "400 Bad Request", "invalid target URL"},
      {encode_key("https://images.elsewhere.net/a.jpg"), "403 Forbidden", "target host is not allowed"},
      {encode_key("https://notfake-tmdb.net/a.jpg"), "403 Forbidden", "target host is not allowed"},
      {encode_key("https://image.fake-tmdb.net%2Eevil.net/a.jpg"), "403 Forbidden", "target host is not allowed"},
      {encode_key("https://image.fake-tmdb.net:22/a.jpg"), "403 Forbidden",
       "privileged target port is not allowed... /ᐠ - ˕ -マ"},
      {encode_key("https://user:pw@image.fake-tmdb.net/a.jpg"), "403 Forbidden",
       "target credentials are not allowed... /ᐠ - ˕ -マ"},
      {encode_key("http://image.fake-tmdb.net/a.jpg"), "403 Forbidden", "only https targets are fetched"},
      {encode_key("http://image.fake-tmdb.net:443/a.jpg"), "403 Forbidden", "only https targets are fetched"},
  };
  for (const auto& c : cases) {
    auto reply = f.send("GET", "/!cover!/" + c.key + "/");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 " + c.status) << c.key;
    EXPECT_EQ(body_of(reply), c.text) << c.key;
    EXPECT_TRUE(has_header(reply, "content-type: text/plain; charset=utf-8")) << c.key;
    EXPECT_EQ(header_value(reply, "x-cache"), "<none>") << c.key;
  }
  EXPECT_TRUE(f.images.journal().empty());
}

// An image host on the allow-list that also answers plain http: the cover it
// would give there is neither fetched nor kept, and the same picture over
// https is served as ever.
TEST(CoverRoute, PlainHttpImagesAreRefusedBeforeTheHostIsAsked) {
  Fixture f;
  const std::string plain_host = "plain.fake-tmdb.net";
  auto& plain = f.net.network.serve({plain_host}, {.tls = false});
  plain.route("GET", "/t/p/w342/poster.jpg").reply(200, png_bytes()).header("Content-Type", "image/png");
  f.images.route("GET", "/t/p/w342/poster.jpg").reply(200, png_bytes()).header("Content-Type", "image/png");

  const std::string http_url = "http://" + plain_host + "/t/p/w342/poster.jpg";
  for (const char* method : {"GET", "HEAD"}) {
    auto refused = f.send(method, cover_path(http_url));
    EXPECT_EQ(status_line(refused), "HTTP/1.1 403 Forbidden") << method;
    EXPECT_EQ(header_value(refused, "x-cache"), "<none>") << method;
  }
  EXPECT_EQ(body_of(f.get(http_url)), "only https targets are fetched");
  EXPECT_TRUE(plain.journal().empty());
  EXPECT_FALSE(f.in_memory(http_url));
  f.drain_pool();
  EXPECT_TRUE(f.files().empty());

  auto secure = f.get(image_url("/t/p/w342/poster.jpg"));
  EXPECT_EQ(status_line(secure), "HTTP/1.1 200 OK");
  EXPECT_EQ(header_value(secure, "x-cache"), "MISS");
  EXPECT_EQ(body_of(secure), png_bytes());
}

}  // namespace
}  // namespace cover_test
