// Where a request goes and where a location field points.
#include "platform/client/redirect.hpp"

#include <gtest/gtest.h>

namespace platform::client {
namespace {

TEST(Target, AddressesAreSplitIntoSchemeHostAndPort) {
  struct Case {
    std::string url;
    std::string scheme;
    std::string host;
    std::uint16_t port;
    bool is_address;
  };
  const std::vector<Case> cases = {
      {"https://API.Example.com/x", "https", "api.example.com", 443, false},
      {"http://example.com/", "http", "example.com", 80, false},
      {"HTTPS://example.com:8443/a?b", "https", "example.com", 8443, false},
      {"https://example.com:/", "https", "example.com", 443, false},  // an empty port is no port
      {"https://8.8.8.8/", "https", "8.8.8.8", 443, true},
      {"https://[2a00::1]:444/", "https", "2a00::1", 444, true},
  };
  for (const auto& c : cases) {
    auto t = parse_target(c.url);
    ASSERT_TRUE(t) << c.url << ": " << t.error().message;
    EXPECT_EQ(t->scheme, c.scheme) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->host_is_address, c.is_address) << c.url;
  }
}

TEST(Target, UnusableAddressesAreRefused) {
  for (std::string url : {"ftp://example.com/", "file:///etc/passwd", "//example.com/x", "/relative", "https:///x",
                          "https://example.com:65536/", "https://example.com:0/", "http:foo", ""}) {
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
      {"/with space/é", "https://a.example.com/with%20space/%C3%A9"},
      {"/frag#part", "https://a.example.com/frag"},
  };
  for (const auto& c : cases) {
    auto next = resolve_location(base, c.location);
    ASSERT_TRUE(next) << c.location << ": " << next.error().message;
    EXPECT_EQ(*next, c.expected) << c.location;
  }
  EXPECT_FALSE(resolve_location(base, "http://[broken/"));
}

TEST(Redirect, OnlyTheFiveHopStatusesAreFollowed) {
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_followed_redirect(status)) << status;
  for (int status : {200, 300, 304, 305, 306, 309, 400}) EXPECT_FALSE(is_followed_redirect(status)) << status;
}

}  // namespace
}  // namespace platform::client
