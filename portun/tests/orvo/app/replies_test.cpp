/*
 * Checks the functions that build JSON replies, from the general json_response to the error
 * variants with their own default status and members. Bodies are compared as text and rely on
 * nlohmann::json sorting keys.
 */
#include "portun/src/orvo/app/replies.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

namespace http = platform::http;

std::string body(const http::Response& r) { return std::get<std::string>(r.body); }

const std::string kSuffix(kMessageSuffix);

TEST(Replies, JsonResponseHeadersInOrder) {
  // The members are given as b, a and come out as a, b.
  auto r = json_response({{"b", 1}, {"a", 2}}, http::Status::ok, "no-store");
  EXPECT_EQ(body(r), R"({"a":2,"b":1})");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& f : r.head) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"},
      {"Cache-Control", "no-store"},
  };
  // Comparing the full list fails on an extra header as well as on a changed order.
  EXPECT_EQ(headers, expected);
}

TEST(Replies, ErrorBodies) {
  auto bad = error_response("invalid anime id");
  EXPECT_EQ(bad.status(), http::Status::unprocessable_entity);
  EXPECT_EQ(bad.header(http::Field::cache_control), "no-store");
  EXPECT_EQ(body(bad), R"({"error":"invalid anime id)" + kSuffix + R"("})");

  // The extra members are merged in, but the message wins over an "error" among them: "old"
  // disappears and "relations" stays.
  auto upstream = upstream_error_response("anime relation provider is temporarily unavailable",
                                          {{"relations", nlohmann::json::array()}, {"error", "old"}});
  EXPECT_EQ(upstream.status(), http::Status::bad_gateway);
  EXPECT_EQ(body(upstream),
            R"({"error":"anime relation provider is temporarily unavailable)" + kSuffix + R"(","relations":[]})");
  // The braces {1, 2} make a JSON array, which has no members to merge, so the reply holds the
  // error alone.
  EXPECT_EQ(body(upstream_error_response("x", {1, 2})), R"({"error":"x)" + kSuffix + R"("})");

  // Unlike the two builders above, this one adds no suffix to the text.
  auto watch = watch_error_response("as given", "WATCH_TITLE_NOT_FOUND", http::Status::not_found);
  EXPECT_EQ(watch.status(), http::Status::not_found);
  EXPECT_EQ(body(watch), R"({"code":"WATCH_TITLE_NOT_FOUND","error":"as given"})");
}

}  // namespace
}  // namespace orvo
