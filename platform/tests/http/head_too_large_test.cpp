#include "platform/http/head_too_large.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A small limit keeps the heads readable; the server's own is 64 KiB.
constexpr std::size_t kLimit = 64;
const std::string kPlain = "request headers are too large";

std::string cookies_for(const std::string& host) {
  return kPlain + ": the browser sends too many or too large cookies for " + host + "; clearing its cookies for " +
         host + " mends it";
}

// What the parser took before it gave up: nothing, or its request line and
// the fields it finished.
bh::request_header<> taken(const Fields& fields) {
  bh::request_header<> h;
  if (fields.empty()) return h;
  h.method(Verb::get);
  h.target("/");
  for (const auto& [name, value] : fields) h.insert(name, value);
  return h;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string all;
  all.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += piece;
  return all;
}

TEST(HeadTooLarge, TheTextBlamesTheCookiesOnlyWhenTheyMadeTheHeadTooLarge) {
  const std::string line = "GET / HTTP/1.1\r\n";
  const std::string c80(80, 'c');
  const std::string a80(80, 'a');
  struct Case {
    std::string name;
    Fields taken;
    std::string unread;
    std::string server_host;
    std::string want;
  };
  const std::vector<Case> cases = {
      // The whole head was read: it fits without its cookies, or not.
      {"whole, fits without its cookies", {}, line + "Host: localhost:5000\r\nCookie: " + c80 + "\r\n\r\n",
       "127.0.0.1", cookies_for("localhost")},
      {"whole, too large even without its cookies", {}, line + "X-A: " + a80 + "\r\nCookie: " + c80 + "\r\n\r\n",
       "127.0.0.1", kPlain},
      {"no cookies at all", {}, line + "X-A: " + a80 + "\r\n\r\n", "127.0.0.1", kPlain},
      // Cut where the parser gave up: the cookies must be most of what it read.
      {"cut, mostly cookies", {}, line + "X-A: " + std::string(20, 'a') + "\r\nCookie: " + c80, "127.0.0.1",
       cookies_for("127.0.0.1")},
      {"cut, mostly other fields", {}, line + "Cookie: a=1\r\nX-A: " + a80, "127.0.0.1", kPlain},
      // What kind of line a byte is on.
      {"folded cookie field", {}, line + "Cookie: a=1\r\n " + c80 + "\r\n\r\n", "127.0.0.1",
       cookies_for("127.0.0.1")},
      {"folded other field", {}, line + "Cookie: a=1\r\nX-A: 1\r\n\t" + a80 + "\r\n\r\n", "127.0.0.1", kPlain},
      {"name in any case", {}, line + "cOOKIE: " + c80 + "\r\n\r\n", "127.0.0.1", cookies_for("127.0.0.1")},
      {"longer name", {}, line + "Cookie2: " + c80 + "\r\n\r\n", "127.0.0.1", kPlain},
      {"name within a name", {}, line + "X-Cookie: " + c80 + "\r\n\r\n", "127.0.0.1", kPlain},
      {"blank before the colon", {}, line + "Cookie : " + c80 + "\r\n\r\n", "127.0.0.1", kPlain},
      {"bare line feeds", {}, "GET / HTTP/1.1\nHost: localhost\nCookie: " + c80 + "\n\n", "127.0.0.1",
       cookies_for("localhost")},
      // The fields the parser had finished count as well as the bytes it left.
      {"taken cookies", {{"Host", "[::1]:8080"}, {"Cookie", std::string(50, 'c')}}, "Cookie: " + std::string(50, 'c'),
       "127.0.0.1", cookies_for("[::1]")},
      {"taken other fields", {{"X-A", a80}}, "Cookie: " + std::string(30, 'c'), "127.0.0.1", kPlain},
      // The host named is the one the browser keeps the cookies under.
      {"a host no browser sends", {}, line + "Host: <b>x</b>\r\nCookie: " + c80, "127.0.0.1",
       cookies_for("127.0.0.1")},
      {"a host with a bad port", {}, line + "Host: localhost:8o\r\nCookie: " + c80, "127.0.0.1",
       cookies_for("127.0.0.1")},
      {"a host cut short", {}, line + "Cookie: " + c80 + "\r\nHost: local", "127.0.0.1", cookies_for("127.0.0.1")},
      {"no host known", {}, line + "Cookie: " + c80, "", kPlain},
      // Hostile bytes, in sizes a scan that is not linear would not finish.
      {"a million folded cookie lines", {}, line + "Cookie: a=1\r\n" + repeated(" c\n", 1 << 20), "127.0.0.1",
       cookies_for("127.0.0.1")},
      {"a million short lines", {}, line + "Cookie: a=1\r\n" + repeated("x\n", 1 << 20), "127.0.0.1", kPlain},
      {"carriage returns without a line feed", {}, line + "Cookie: a=1" + std::string(4 << 20, '\r'), "127.0.0.1",
       cookies_for("127.0.0.1")},
      {"nothing but a cut name", {}, "Cook", "127.0.0.1", kPlain},
      {"nothing", {}, "", "127.0.0.1", kPlain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(head_too_large_text(taken(c.taken), c.unread, kLimit, c.server_host), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::http
