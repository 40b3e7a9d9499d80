#include "platform/text/weburl.hpp"

#include <gtest/gtest.h>

namespace weburl = platform::weburl;

namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: the parse fails
};

TEST(WebUrl, ParsesAbsoluteAddressesTheWayBrowsersDo) {
  const Case cases[] = {
      {"https://Example.COM/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
      {"HTTPS://example.com", "https://example.com/"},
      {"  https://example.com/\t\n  ", "https://example.com/"},
      {"https://exa\nmple.com/p\tq", "https://example.com/pq"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:/", "https://example.com/"},
      {"https://example.com:08080/", "https://example.com:8080/"},
      {"https://example.com:65535/", "https://example.com:65535/"},
      {"https://example.com:65536/", nullptr},
      {"https://example.com:8a/", nullptr},
      {"https://a:b:c/", nullptr},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com/x", "https://example.com/x"},
      {"https:///example.com/x", "https://example.com/x"},
      {"https://", nullptr},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://user:@example.com/", "https://user@example.com/"},
      {"https://:pw@example.com/", "https://:pw@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/../../x", "https://example.com/x"},
      {"https://example.com/a b/<\">/é", "https://example.com/a%20b/%3C%22%3E/%C3%A9"},
      {"https://example.com/p?q=a b'c", "https://example.com/p?q=a%20b%27c"},
      {"https://example.com/p#a b", "https://example.com/p#a%20b"},
      {"https://example.com/%zz", "https://example.com/%zz"},
      {"https://localhost./", "https://localhost./"},
      {"https://LOCALHOST.../", "https://localhost.../"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://evil%2eexample.org/", "https://evil.example.org/"},
      {"https://a%2fb.example/", nullptr},
      {"https://a b.example/", nullptr},
      {"https://a%00b/", nullptr},
      {"https://bücher.de/", "https://xn--bcher-kva.de/"},
      {"https://[::1]/", "https://[::1]/"},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[::ffff:192.168.1.1]/", "https://[::ffff:c0a8:101]/"},
      {"https://[fe80::1%25lo]/", nullptr},
      {"https://[fe80::1/", nullptr},
      {"https://[zz::1]/", nullptr},
      {"ftp://user:pw@127.0.0.1/", "ftp://user:pw@127.0.0.1/"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"ws://example.com/", "ws://example.com/"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"data:text/plain,hi", "data:text/plain,hi"},
      {"Foo://Host.Example/x", "foo://Host.Example/x"},
      {"no-scheme/path", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto url = weburl::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << (url ? url->href() : "");
    } else {
      ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(WebUrl, ReadsNumericHostFormsAsIpv4Addresses) {
  const Case cases[] = {
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0X7F.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://0x7f000001/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://10.0.0.1/", "http://10.0.0.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://09.1.1.1/", nullptr},
      {"http://1.2.3.0x100/", nullptr},
      {"http://foo.0x7f/", nullptr},
      {"http://foo.123/", nullptr},
      {"http://123.foo/", "http://123.foo/"},
      {"http://0x7g.1/", nullptr},
      {"http://1.2.3.4.example/", "http://1.2.3.4.example/"},
  };
  for (const auto& c : cases) {
    auto url = weburl::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << (url ? url->href() : "");
    } else {
      ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
  auto url = weburl::parse("http://0x7f.1/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host_kind(), weburl::HostKind::ipv4);
  EXPECT_EQ(url->ipv4(), (weburl::Ipv4{127, 0, 0, 1}));
}

TEST(WebUrl, ExposesTheComponents) {
  auto url = weburl::parse("https://u:p@[2001:db8::1]:8443/a/b?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), "[2001:db8::1]");
  EXPECT_EQ(url->hostname(), "2001:db8::1");
  EXPECT_EQ(url->host_kind(), weburl::HostKind::ipv6);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_EQ(url->origin(), "https://[2001:db8::1]:8443");
  EXPECT_EQ(url->without_fragment(), "https://u:p@[2001:db8::1]:8443/a/b?q");

  auto plain = weburl::parse("https://example.com/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 443);
  EXPECT_EQ(plain->password(), std::nullopt);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->host_kind(), weburl::HostKind::domain);

  auto empty_query = weburl::parse("https://example.com/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->fragment(), "");
  EXPECT_EQ(empty_query->href(), "https://example.com/?#");
}

TEST(WebUrl, ResolvesReferencesAgainstABase) {
  auto base = weburl::parse("https://cdn.example/hls/v1/master.m3u8?token=a#x");
  ASSERT_TRUE(base);
  const Case cases[] = {
      {"seg-1.ts", "https://cdn.example/hls/v1/seg-1.ts"},
      {"./seg-1.ts", "https://cdn.example/hls/v1/seg-1.ts"},
      {"../v2/index.m3u8", "https://cdn.example/hls/v2/index.m3u8"},
      {"../../../../up.ts", "https://cdn.example/up.ts"},
      {"/root.ts", "https://cdn.example/root.ts"},
      {"\\root.ts", "https://cdn.example/root.ts"},
      {"//other.example/x", "https://other.example/x"},
      {"\\\\other.example\\x", "https://other.example/x"},
      {"?token=b", "https://cdn.example/hls/v1/master.m3u8?token=b"},
      {"#frag", "https://cdn.example/hls/v1/master.m3u8?token=a#frag"},
      {"", "https://cdn.example/hls/v1/master.m3u8?token=a"},
      {"https:seg.ts", "https://cdn.example/hls/v1/seg.ts"},
      {"http://Other.Example:80/y", "http://other.example/y"},
      {"seg 2.ts?a=1", "https://cdn.example/hls/v1/seg%202.ts?a=1"},
      {"//127.1/x", "https://127.0.0.1/x"},
      {"//[::1", nullptr},
  };
  for (const auto& c : cases) {
    auto url = weburl::parse(c.input, *base);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input;
    } else {
      ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
  auto opaque = weburl::parse("mailto:a@b.c");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(weburl::parse("x", *opaque));
}

TEST(WebUrl, SerialisesIpv6LikeBrowsers) {
  const std::pair<weburl::Ipv6, const char*> cases[] = {
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      {{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:2:3:4:5:6:7:8"},
      {{0, 1, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:0:3:4:5:6:7:8"},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(weburl::serialise_ipv6(address), text);
}

TEST(WebUrl, FormEncodingMatchesBrowsers) {
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},
      {"abc XYZ 019", "abc+XYZ+019"},
      {"*-._", "*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a+b&c=d/e?f#g%h", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h"},
      {"é", "%C3%A9"},
      {"\xff", "%EF%BF%BD"},
      {"a\xC3", "a%EF%BF%BD"},
      {"\xE2\x82", "%EF%BF%BD"},
      {"\xED\xA0\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"\xF4\x90\x80\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(weburl::form_encode(text), encoded) << text;
  EXPECT_EQ(weburl::form_encode_pairs({{"q", "a b"}, {"page", "2"}}), "q=a+b&page=2");
}

TEST(WebUrl, FormDecodingRepairsBadText) {
  const std::pair<const char*, const char*> cases[] = {
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%zz%4", "%zz%4"},
      {"%C3%A9", "é"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%2B", "+"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(weburl::form_decode(text), decoded) << text;
  for (const char* text : {"", "plain", "x y+z é"}) {
    EXPECT_EQ(weburl::form_decode(weburl::form_encode(text)), text);
  }
}

TEST(WebUrl, PathSegmentsCannotEscapeTheirPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc-123_~.x", "abc-123_~.x"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"a b%", "a%20b%25"},
      {"é", "%C3%A9"},
  };
  for (const auto& [id, encoded] : cases) EXPECT_EQ(weburl::encode_path_segment(id), encoded);
  for (const char* unusable : {"", ".", ".."}) EXPECT_FALSE(weburl::is_usable_path_id(unusable));
  for (const char* usable : {"...", "a", ".a"}) EXPECT_TRUE(weburl::is_usable_path_id(usable));
  auto base = weburl::parse("https://api.example/v1/");
  ASSERT_TRUE(base);
  auto joined = weburl::parse(weburl::encode_path_segment("../../admin?x"), *base);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->href(), "https://api.example/v1/..%2F..%2Fadmin%3Fx");
}

}  // namespace
