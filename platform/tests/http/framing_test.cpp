/*
 * Pins down how a request's body framing is judged, without a parser or a socket. The head tests
 * build a Beast request header straight from name and value pairs and compare the verdict, which
 * is either a Framing or the Status to refuse with. The window test feeds pending chunked bytes to
 * chunked_window and compares the byte bound it returns.
 */
#include "platform/http/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http {
namespace {

bh::request_header<> head(unsigned version, std::vector<std::pair<std::string, std::string>> fields) {
  bh::request_header<> h;
  h.method(Verb::post);
  h.target("/");
  h.version(version);
  // insert keeps an earlier field of the same name where set would replace it; the tests with
  // repeated Host or Transfer-Encoding fields depend on that.
  for (const auto& [name, value] : fields) h.insert(name, value);
  return h;
}

std::expected<Framing, Status> judge(std::vector<std::pair<std::string, std::string>> fields,
                                     unsigned version = 11) {
  return judge_head(head(version, std::move(fields)));
}

TEST(JudgeHead, TransferCodingsMustEndInOneChunked) {
  struct Case {
    std::string codings;
    std::expected<Framing, Status> want;
  };
  // Letter case, blanks around a coding and empty list elements make no difference. A list that
  // does not end in chunked, or names it twice, gets 400; one that ends in a single chunked after
  // another coding gets 501.
  const std::vector<Case> cases = {
      {"chunked", Framing::reusable},
      {"Chunked", Framing::reusable},
      {" chunked\t", Framing::reusable},
      {", chunked,", Framing::reusable},
      {"gzip", std::unexpected(Status::bad_request)},
      {"identity", std::unexpected(Status::bad_request)},
      {"xchunked", std::unexpected(Status::bad_request)},
      {"chunkedx", std::unexpected(Status::bad_request)},
      {"chunked;q=1", std::unexpected(Status::bad_request)},
      {"chunked, gzip", std::unexpected(Status::bad_request)},
      {"chunked, chunked", std::unexpected(Status::bad_request)},
      {"chunked,chunked", std::unexpected(Status::bad_request)},
      {"", std::unexpected(Status::bad_request)},
      {" , ", std::unexpected(Status::bad_request)},
      {"gzip, chunked", std::unexpected(Status::not_implemented)},
      {"deflate,chunked", std::unexpected(Status::not_implemented)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge({{"Host", "x"}, {"Transfer-Encoding", c.codings}}), c.want) << c.codings;
  }
}

TEST(JudgeHead, CodingsOfSeveralFieldsAreReadInOrder) {
  // Repeated fields are judged as one joined list: gzip then chunked reads as "gzip, chunked" and
  // gets 501, while the reverse order ends in gzip and gets 400.
  EXPECT_EQ(judge({{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}),
            std::unexpected(Status::not_implemented));
  EXPECT_EQ(judge({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}),
            std::unexpected(Status::bad_request));
  EXPECT_EQ(judge({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}),
            std::unexpected(Status::bad_request));
}

TEST(JudgeHead, MoreThanOneHostIsRefused) {
  EXPECT_EQ(judge({{"Host", "x"}}), Framing::reusable);
  EXPECT_EQ(judge({}), Framing::reusable);  // absent: the application decides
  // The number of Host fields decides, not their values: equal, different and empty pairs are
  // refused alike, and names match in any letter case.
  EXPECT_EQ(judge({{"Host", "x"}, {"Host", "x"}}), std::unexpected(Status::bad_request));
  EXPECT_EQ(judge({{"Host", "x"}, {"host", "y"}}), std::unexpected(Status::bad_request));
  EXPECT_EQ(judge({{"Host", ""}, {"Host", ""}}), std::unexpected(Status::bad_request));
}

TEST(JudgeHead, AChunkedBodyOnHttp10ClosesTheConnectionAfterwards) {
  EXPECT_EQ(judge({{"Transfer-Encoding", "chunked"}}, 10), Framing::close_after);
  // The older version does not soften the coding rules, and a body framed by Content-Length leaves
  // the connection reusable.
  EXPECT_EQ(judge({{"Transfer-Encoding", "gzip"}}, 10), std::unexpected(Status::bad_request));
  EXPECT_EQ(judge({{"Content-Length", "3"}}, 10), Framing::reusable);
}

TEST(ChunkedWindow, AnUnfinishedLineGetsTheLineBoundAFinishedOneTheTrailerBound) {
  constexpr std::size_t kLine = 16;
  constexpr std::size_t kTrailer = 100;
  struct Case {
    const char* name;
    std::string pending;
    std::size_t window;
  };
  // The two extra bytes in kLine + 2 are the line's own CRLF. A CRLF left from the previous chunk
  // is added on top, so "\r\n5;a=" gives 2 + 16 + 2 = 20. Sixteen characters and a CRLF fit the
  // line bound and earn the trailer bound of 100; seventeen do not and stay at 18.
  const std::vector<Case> cases = {
      {"empty", "", kLine + 2},
      {"line begun", "5;a=", kLine + 2},
      {"line after a chunk's end", "\r\n5;a=", 2 + kLine + 2},
      {"line too long to judge yet", std::string(40, 'a'), kLine + 2},
      {"line ends just inside", std::string(kLine, 'a') + "\r\n", kTrailer},
      {"line ends just outside", std::string(kLine + 1, 'a') + "\r\n", kLine + 2},
      {"last chunk, trailer begun", "0\r\nX-T: v", kTrailer},
      {"last chunk after a chunk's end", "\r\n0\r\n", 2 + kTrailer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunked_window(c.pending, kLine, kTrailer), c.window) << c.name;
  }
}

}  // namespace
}  // namespace platform::http
