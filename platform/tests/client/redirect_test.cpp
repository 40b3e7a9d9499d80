// Where a request goes and where a location field points.
#include "platform/client/redirect.hpp"

#include <gtest/gtest.h>

namespace platform::client {
namespace {

TEST(Target, AddressesAreReadAsBrowsersReadThem) {
  struct Case {
    std::string url;
    std::string normalised;  // what is sent
    std::string scheme;
    std::string host;
    std::uint16_t port;
    bool is_address;
  };
  const std::vector<Case> cases = {
      {"https://API.Example.com/x", "https://api.example.com/x", "https", "api.example.com", 443, false},
      {"http://example.com/", "http://example.com/", "http", "example.com", 80, false},
      {"HTTPS://example.com:8443/a?b", "https://example.com:8443/a?b", "https", "example.com", 8443, false},
      {"https://example.com:/", "https://example.com/", "https", "example.com", 443, false},  // an empty port is no port
      {"https://example.com:443/", "https://example.com/", "https", "example.com", 443, false},
      {"https://8.8.8.8/", "https://8.8.8.8/", "https", "8.8.8.8", 443, true},
      {"https://134744072/", "https://8.8.8.8/", "https", "8.8.8.8", 443, true},
      {"https://[2a00::1]:444/", "https://[2a00::1]:444/", "https", "2a00::1", 444, true},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", 443, false},
      // what the stricter grammar used to refuse goes out as written
      {"https://kitsu.example/api/edge/anime?filter[text]=naruto&page[limit]=20",
       "https://kitsu.example/api/edge/anime?filter[text]=naruto&page[limit]=20", "https", "kitsu.example", 443, false},
      {"https://a.example/x|y/[z]/100%/%zz", "https://a.example/x|y/[z]/100%/%zz", "https", "a.example", 443, false},
      // and what it never saw is encoded or resolved the way the policy saw it
      {"https://a.example/sp ace/\xC3\xA9/{x}", "https://a.example/sp%20ace/%C3%A9/%7Bx%7D", "https", "a.example", 443, false},
      {"https://a.example/a/./b/../c/%2e%2E/d", "https://a.example/a/d", "https", "a.example", 443, false},
      {"https://a.example/?q=it's a", "https://a.example/?q=it%27s%20a", "https", "a.example", 443, false},
      {"https://a.example/p#fragment", "https://a.example/p", "https", "a.example", 443, false},
      {"https:///x", "https://x/", "https", "x", 443, false},
      {"https:\\\\a.example\\p", "https://a.example/p", "https", "a.example", 443, false},
  };
  for (const auto& c : cases) {
    auto t = parse_target(c.url);
    ASSERT_TRUE(t) << c.url << ": " << t.error().message;
    EXPECT_EQ(t->url, c.normalised) << c.url;
    EXPECT_EQ(t->scheme, c.scheme) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->host_is_address, c.is_address) << c.url;
  }
}

TEST(Target, UnusableAddressesAreRefused) {
  for (std::string url : {"ftp://example.com/", "file:///etc/passwd", "//example.com/x", "/relative", "https://",
                          "https://example.com:65536/", "https://example.com:0/", "https://exa mple.com/",
                          "https://[::1/", "https://ex%25ample.com/", "mailto:a@example.com", ""}) {
    auto t = parse_target(url);
    ASSERT_FALSE(t) << url;
    EXPECT_EQ(t.error().kind, ErrorKind::invalid_request) << url;
  }
}

TEST(Location, ResolvesAgainstTheCurrentAddress) {
  struct Case {
    std::string location;
    std::string expected;
  };
  const std::string base = "https://a.example.com/dir/page?q=1";
  const std::vector<Case> cases = {
      {"/root", "https://a.example.com/root"},
      {"next", "https://a.example.com/dir/next"},
      {"../up", "https://a.example.com/up"},
      {"?only=query", "https://a.example.com/dir/page?only=query"},
      {"//b.example.com/x", "https://b.example.com/x"},
      {"http://c.example.com:8080/y", "http://c.example.com:8080/y"},
      {"/with space/\xC3\xA9", "https://a.example.com/with%20space/%C3%A9"},
      {"/frag#part", "https://a.example.com/frag"},
      {"/search?filter[text]=a|b&page[limit]=2", "https://a.example.com/search?filter[text]=a|b&page[limit]=2"},
      {"/100%", "https://a.example.com/100%"},
      {"  /trimmed\t \r\n", "https://a.example.com/trimmed"},
      {"\\\\d.example.com\\x", "https://d.example.com/x"},
      {"HTTPS://E.Example.COM:443", "https://e.example.com/"},
  };
  for (const auto& c : cases) {
    auto next = resolve_location(base, c.location);
    ASSERT_TRUE(next) << c.location << ": " << next.error().message;
    EXPECT_EQ(*next, c.expected) << c.location;
  }
  for (std::string broken : {"http://[broken/", "https://exa mple.com/", "https://:443/"}) {
    auto next = resolve_location(base, broken);
    ASSERT_FALSE(next) << broken;
    EXPECT_EQ(next.error().kind, ErrorKind::protocol) << broken;
  }
}

TEST(Redirect, OnlyTheFiveHopStatusesAreFollowed) {
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_followed_redirect(status)) << status;
  for (int status : {200, 300, 304, 305, 306, 309, 400}) EXPECT_FALSE(is_followed_redirect(status)) << status;
}

}  // namespace
}  // namespace platform::client
