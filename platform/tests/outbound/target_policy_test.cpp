// The hostile-target table, judged by the production policy. A case whose
// address does not even parse is refused earlier, by the parser; it is listed
// so that every hostile form has a recorded fate.
#include "platform/outbound/target_policy.hpp"

#include <gtest/gtest.h>

namespace {

namespace outbound = platform::outbound;
namespace ip = boost::asio::ip;

// These two verdicts stand beside the policy's own refusal texts, so a single column can record
// every way a case may end.
constexpr std::string_view kOk = "ok";
constexpr std::string_view kUnparsable = "unparsable";

// The verdict is compared by its text, so a row names the exact reason expected and not merely
// that the target is refused.
struct Case {
  const char* url;
  std::string_view verdict;
};

// Parsing comes first and the policy sees only what parsed. An unparsable address therefore gets
// its own verdict, and a row shows which of the two stages stopped it.
std::string_view judge(const char* text) {
  auto url = platform::weburl::parse(text);
  if (!url) return kUnparsable;
  auto refusal = outbound::check_target_url(*url);
  return refusal ? *refusal : kOk;
}

TEST(TargetPolicy, RefusesEveryHostileTarget) {
  const Case cases[] = {
      // schemes come first, whatever else is wrong
      {"ftp://user:pw@127.0.0.1/", outbound::kUnsupportedScheme},
      {"file:///etc/passwd", outbound::kUnsupportedScheme},
      {"ws://example.com/", outbound::kUnsupportedScheme},
      {"gopher://example.com:70/", outbound::kUnsupportedScheme},
      {"data:text/plain,x", outbound::kUnsupportedScheme},
      // credentials
      {"https://user@example.com/", outbound::kCredentials},
      {"https://:pw@example.com/", outbound::kCredentials},
      {"https://user:pw@example.com:22/", outbound::kCredentials},
      {"https://user:pw@127.0.0.1/", outbound::kCredentials},
      // ports
      {"https://example.com:22/", outbound::kPrivilegedPort},
      {"https://example.com:0/", outbound::kPrivilegedPort},
      {"https://example.com:79/", outbound::kPrivilegedPort},
      {"https://example.com:81/", outbound::kPrivilegedPort},
      {"https://example.com:442/", outbound::kPrivilegedPort},
      {"https://example.com:444/", outbound::kPrivilegedPort},
      {"https://example.com:1023/", outbound::kPrivilegedPort},
      {"https://127.0.0.1:22/", outbound::kPrivilegedPort},
      {"https://example.com:65536/", kUnparsable},
      // reserved names, any case, any number of trailing dots
      {"https://localhost/", outbound::kReservedTarget},
      {"https://LOCALHOST./", outbound::kReservedTarget},
      {"https://localhost.../", outbound::kReservedTarget},
      {"https://LocalHost:8443/", outbound::kReservedTarget},
      {"https://a.localhost/", outbound::kReservedTarget},
      {"https://printer.local/", outbound::kReservedTarget},
      {"https://printer.LOCAL./", outbound::kReservedTarget},
      {"https://db.internal/", outbound::kReservedTarget},
      {"https://x.home.arpa/", outbound::kReservedTarget},
      {"https://.../", outbound::kReservedTarget},
      {"https://loc%61lhost/", outbound::kReservedTarget},
      // address literals outside public space
      {"https://127.0.0.1/", outbound::kNotPublic},
      {"https://10.1.2.3/", outbound::kNotPublic},
      {"https://172.16.0.1/", outbound::kNotPublic},
      {"https://192.168.1.1/", outbound::kNotPublic},
      {"https://169.254.1.1/", outbound::kNotPublic},
      {"https://169.254.169.254/latest/meta-data/", outbound::kNotPublic},
      {"https://100.64.0.1/", outbound::kNotPublic},
      {"https://192.0.0.9/", outbound::kNotPublic},
      {"https://198.19.255.255/", outbound::kNotPublic},
      {"https://224.0.0.1/", outbound::kNotPublic},
      {"https://255.255.255.255/", outbound::kNotPublic},
      {"https://0.0.0.0/", outbound::kNotPublic},
      {"https://[::1]/", outbound::kNotPublic},
      {"https://[::]/", outbound::kNotPublic},
      {"https://[fe80::1]/", outbound::kNotPublic},
      {"https://[fd00::1]/", outbound::kNotPublic},
      {"https://[ff02::1]/", outbound::kNotPublic},
      {"https://[::ffff:192.168.1.1]/", outbound::kNotPublic},
      {"https://[::ffff:10.0.0.1]/", outbound::kNotPublic},
      {"https://[::ffff:127.0.0.1]/", outbound::kNotPublic},
      {"https://[2001:db8::1]/", outbound::kNotPublic},
      {"https://[2001:1ff::]/", outbound::kNotPublic},
      {"https://[3fff:fff::]/", outbound::kNotPublic},
      {"https://[4000::]/", outbound::kNotPublic},
      {"https://[::8.8.8.8]/", outbound::kNotPublic},
      {"https://[64:ff9b::808:808]/", outbound::kNotPublic},
      {"https://[64:ff9b::7f00:1]/", outbound::kNotPublic},
      {"https://[2002:7f00:1::]/", outbound::kNotPublic},
      // numeric and dotted-hex IPv4 forms are the addresses they denote
      {"https://2130706433/", outbound::kNotPublic},
      {"https://0x7f.1/", outbound::kNotPublic},
      {"https://0x7F000001/", outbound::kNotPublic},
      {"https://127.1/", outbound::kNotPublic},
      {"https://0177.0.0.1/", outbound::kNotPublic},
      {"https://127.0.0.1./", outbound::kNotPublic},
      {"https://0xa.0x1.0x2.0x3/", outbound::kNotPublic},
      {"https://3232235777/", outbound::kNotPublic},
      {"https://0/", outbound::kNotPublic},
      {"https://%31%32%37.0.0.1/", outbound::kNotPublic},
      {"https://256.0.0.1/", kUnparsable},
      // zone ids name an interface of this machine
      {"https://[fe80::1%25lo]/", kUnparsable},
      {"https://[fe80::1%lo]/", kUnparsable},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.url), c.verdict) << c.url;
}

// Shows that the refusals stop where they should. Ports 80 and 443 pass with either scheme, as do
// an empty port and those from 1024 up, while 1023 is refused in the table above. The bare names
// local, internal and home.arpa pass because only names beneath them are reserved. The address
// literals lie just outside refused ranges or are plainly public.
TEST(TargetPolicy, AcceptsOrdinaryPublicTargets) {
  const char* accepted[] = {
      "https://example.com/", "http://example.com/",
      "https://example.com:80/", "http://example.com:443/",
      "https://example.com:1024/", "https://example.com:8080/", "https://example.com:65535/",
      "https://example.com:/",
      "https://local/", "https://internal/", "https://home.arpa/",
      "https://localhost.example.com/", "https://localhostx/",
      "https://100.63.255.255/", "https://100.128.0.0/", "https://198.20.0.0/",
      "https://192.0.1.0/", "https://192.0.3.0/", "https://8.8.8.8/",
      "https://[2001:200::]/", "https://[3fff:1000::]/", "https://[2003::]/",
      "https://[::ffff:8.8.8.8]/", "https://[2a00::1]/",
      // a name passes on its name; its addresses are judged at connection time
      "https://resolves-to-private.example/",
  };
  for (const char* url : accepted) EXPECT_EQ(judge(url), kOk) << url;
}

// Names go in as raw text here, with no URL parser to lower the case or decode escapes, so the
// check has to handle case and trailing dots by itself. The empty name and names of dots alone are
// refused too. In [::1].local the suffix decides, whatever stands before it.
TEST(TargetPolicy, ReservedNames) {
  for (const char* name : {"localhost", "LocalHost", "localhost.", "localhost...", "", ".", "...",
                           "a.localhost", "x.LOCAL", "svc.internal", "nas.home.arpa",
                           "[::1].local"}) {
    auto error = outbound::check_reserved_hostname(name);
    // Stops the test before the error is read, since an accepted name yields an empty optional.
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(error->kind, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(error->message, outbound::kReservedHostname);
  }
  // Near misses. The suffix must be a whole label, so mylocal and a.localx pass, and it must stand
  // at the end, so localhost.example.com passes. A bare suffix such as home.arpa has nothing
  // beneath it to reserve.
  for (const char* name : {"local", "internal", "home.arpa", "localhost.example.com", "localhostx",
                           "example.com", "mylocal", "a.localx"}) {
    EXPECT_FALSE(outbound::check_reserved_hostname(name).has_value()) << name;
  }
}

TEST(TargetPolicy, PublicAddressBoundaries) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true},
      {"9.255.255.255", true}, {"10.0.0.0", false}, {"10.255.255.255", false},
      {"11.0.0.0", true}, {"100.63.255.255", true}, {"100.64.0.0", false},
      {"100.127.255.255", false}, {"100.128.0.0", true}, {"126.255.255.255", true},
      {"127.0.0.1", false}, {"169.253.255.255", true}, {"169.254.0.0", false},
      {"169.255.0.0", true}, {"172.15.255.255", true}, {"172.16.0.0", false},
      {"172.31.255.255", false}, {"172.32.0.0", true}, {"192.0.0.0", false},
      {"192.0.0.255", false}, {"192.0.1.0", true}, {"192.0.2.1", false},
      {"192.0.3.0", true}, {"192.88.98.255", true}, {"192.88.99.1", false},
      {"192.88.100.0", true}, {"192.167.255.255", true}, {"192.168.0.1", false},
      {"192.169.0.0", true}, {"198.17.255.255", true}, {"198.18.0.0", false},
      {"198.19.255.255", false}, {"198.20.0.0", true}, {"198.51.100.1", false},
      {"198.51.101.0", true}, {"203.0.113.1", false}, {"203.0.114.0", true},
      {"223.255.255.255", true}, {"224.0.0.1", false}, {"239.255.255.255", false},
      {"240.0.0.0", false}, {"255.255.255.255", false},
      {"::", false}, {"::1", false}, {"::ffff:8.8.8.8", true}, {"::ffff:127.0.0.1", false},
      {"::8.8.8.8", false}, {"64:ff9b::1", false}, {"1fff:ffff::", false}, {"2000::", true},
      {"2001::", false}, {"2001:1ff:ffff::", false}, {"2001:200::", true},
      {"2001:db8::1", false}, {"2001:db9::", true}, {"2002::1", false}, {"2003::", true},
      {"3ffe::", true}, {"3fff::", false}, {"3fff:fff:ffff::", false}, {"3fff:1000::", true},
      {"4000::", false}, {"fc00::", false}, {"fd00::1", false}, {"fe80::1", false},
      {"febf::", false}, {"fec0::", false}, {"ff02::1", false},
  };
  for (const auto& [text, expected] : cases) {
    // make_address throws on malformed text, so a mistyped row fails loudly instead of being
    // judged.
    EXPECT_EQ(outbound::is_public_ip(ip::make_address(text)), expected) << text;
  }
}

// A base address is held to more than a target is: plain http passes the target policy above but
// is refused here.
TEST(EndpointValue, ABaseAddressIsHttpsWithoutCredentialsQueryOrFragment) {
  // The last three rows expect the target policy's own texts, so a value that meets the rules on
  // form must still name an acceptable host and port.
  const std::pair<const char*, std::string_view> refused[] = {
      {"not an address", "not a valid address"},
      {"http://api.example/", "not an https address"},
      {"ftp://api.example/", "not an https address"},
      {"https://user:pw@api.example/", "carries credentials"},
      {"https://api.example/?key=1", "a base address has no query or fragment"},
      {"https://api.example/#top", "a base address has no query or fragment"},
      {"https://127.0.0.1/", outbound::kNotPublic},
      {"https://localhost/", outbound::kReservedTarget},
      {"https://api.example:22/", outbound::kPrivilegedPort},
  };
  for (const auto& [value, reason] : refused) {
    auto checked = outbound::check_endpoint_value(value);
    ASSERT_FALSE(checked) << value;
    // The kind is the same for every refusal, so the message alone tells which rule was broken.
    EXPECT_EQ(checked.error().kind, platform::Errc::invalid) << value;
    EXPECT_EQ(checked.error().message, reason) << value;
  }
  // Acceptance returns the parsed address and not the text given: API.Example comes back in lower
  // case, while port 8443 and the path stay as they were.
  auto accepted = outbound::check_endpoint_value("https://API.Example:8443/v2");
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->href(), "https://api.example:8443/v2");
}

}  // namespace
