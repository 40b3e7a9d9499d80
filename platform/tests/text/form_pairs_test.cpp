#include "platform/text/form_pairs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::weburl {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs raw_pieces(std::string_view query) {
  Pairs out;
  FormPieces pieces(query);
  while (auto piece = pieces.next()) out.emplace_back(piece->name, piece->value);
  return out;
}

TEST(FormPairs, SplitsAndDecodesLikeAFormReader) {
  struct Case {
    std::string_view query;
    Pairs raw;      // FormPieces: as the text stands
    Pairs decoded;  // form_pairs
  };
  const Case cases[] = {
      {"", {}, {}},
      {"&&&", {}, {}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
      // no '=': the whole piece is the name, the value is empty
      {"flag&x=", {{"flag", ""}, {"x", ""}}, {{"flag", ""}, {"x", ""}}},
      {"=v", {{"", "v"}}, {{"", "v"}}},
      // only the first '=' splits
      {"a=b=c", {{"a", "b=c"}}, {{"a", "b=c"}}},
      // repeated names stay, in order
      {"id=2&id=1&id=2", {{"id", "2"}, {"id", "1"}, {"id", "2"}}, {{"id", "2"}, {"id", "1"}, {"id", "2"}}},
      // encoded separators split nothing; decoding is the reader's
      {"%2B=%26&q=one+piece", {{"%2B", "%26"}, {"q", "one+piece"}}, {{"+", "&"}, {"q", "one piece"}}},
      {"p=%zz%4&e=%E2%82%AC", {{"p", "%zz%4"}, {"e", "%E2%82%AC"}}, {{"p", "%zz%4"}, {"e", "\u20ac"}}},
      {"bad=%FF", {{"bad", "%FF"}}, {{"bad", "\uFFFD"}}},
      // a '#' or '?' is content: finding the query is the caller's
      {"a=1#f?b", {{"a", "1#f?b"}}, {{"a", "1#f?b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw_pieces(c.query), c.raw) << c.query;
    EXPECT_EQ(form_pairs(c.query), c.decoded) << c.query;
  }
}

}  // namespace
}  // namespace platform::weburl
