/*
 * Compares whole error replies, status, headers and JSON text, with literal expectations. One
 * table drives error_reply through several error kinds with and without extra members, and a
 * separate case has not_configured_reply build the 503 answer for a service that lacks an address.
 * Bodies are compared as strings, so member order counts: nlohmann::json sorts object keys, which
 * is why "code" comes before "error" and "titles" comes last.
 */
#include "portun/src/orvo/app/error_replies.hpp"

#include <gtest/gtest.h>

#include "portun/src/orvo/app/replies.hpp"

namespace orvo {
namespace {

namespace http = platform::http;

std::string body(const http::Response& r) { return std::get<std::string>(r.body); }
// This is pasted into the expected JSON text without escaping, so the expectations hold only while
// the suffix has no character that JSON must escape.
const std::string kSuffix(kMessageSuffix);

TEST(Errors, EachKindHasItsStatusTextAndShape) {
  struct Case {
    MetadataError kind;
    nlohmann::json extra;
    http::Status status;
    std::string body;
  };
  // A null extra adds nothing, yet the relations and titles kinds still carry their empty list.
  // The episodes and identity kinds get "count", "episodes" and "ids" from the caller, and the two
  // watch kinds add a "code".
  const Case cases[] = {
      {MetadataError::invalid_anime_id, nullptr, http::Status::unprocessable_entity,
       R"({"error":"invalid anime id)" + kSuffix + R"("})"},
      {MetadataError::relations_unavailable, nullptr, http::Status::bad_gateway,
       R"({"error":"anime relation provider is temporarily unavailable)" + kSuffix + R"(","relations":[]})"},
      {MetadataError::titles_unavailable, nullptr, http::Status::bad_gateway,
       R"({"error":"anime title provider is temporarily unavailable)" + kSuffix + R"(","titles":[]})"},
      {MetadataError::episodes_unavailable, {{"count", 3}, {"episodes", nlohmann::json::array()}},
       http::Status::bad_gateway,
       R"({"count":3,"episodes":[],"error":"anime episode provider is temporarily unavailable)" + kSuffix + R"("})"},
      {MetadataError::identity_unresolved, {{"ids", {{"mal", "21"}}}}, http::Status::not_found,
       R"({"error":"anime identity could not be resolved)" + kSuffix + R"(","ids":{"mal":"21"}})"},
      {MetadataError::watch_metadata_unavailable, nullptr, http::Status::bad_gateway,
       R"({"code":"WATCH_METADATA_UNAVAILABLE","error":"movie and show metadata is temporarily unavailable)" + kSuffix +
           R"("})"},
      {MetadataError::watch_request_invalid, nullptr, http::Status::unprocessable_entity,
       R"({"code":"WATCH_REQUEST_INVALID","error":"invalid watch metadata request)" + kSuffix + R"("})"},
  };
  for (const auto& c : cases) {
    auto reply = error_reply(c.kind, c.extra);
    // The expected body is printed on a mismatch to tell which row failed.
    EXPECT_EQ(reply.status(), c.status) << c.body;
    EXPECT_EQ(body(reply), c.body);
    EXPECT_EQ(reply.header(http::Field::cache_control), "no-store");
    EXPECT_EQ(reply.header(http::Field::content_type), "application/json");
  }
}

// The route's members stay beside the code, the text and the variables.
TEST(Errors, NotConfiguredNamesTheVariablesInTheRoutesShape) {
  // The kind passed here supplies just the shape, the empty "titles" list: the status becomes 503
  // instead of 502 and the text is built from the service name. Three variables are joined as "A,
  // B or C" in the message and listed in the same order under "missing".
  auto reply = not_configured_reply(MetadataError::titles_unavailable, "the anime title service",
                                    {"NALVO_ENDPOINT_A", "NALVO_ENDPOINT_B", "NALVO_ENDPOINT_C"});
  EXPECT_EQ(reply.status(), http::Status::service_unavailable);
  EXPECT_EQ(reply.header(http::Field::cache_control), "no-store");
  EXPECT_EQ(body(reply),
            R"({"code":"NOT_CONFIGURED","error":"the anime title service is not configured: set NALVO_ENDPOINT_A, )"
            R"(NALVO_ENDPOINT_B or NALVO_ENDPOINT_C (\"Getting something to play\" in the README))" + kSuffix +
                R"(","missing":["NALVO_ENDPOINT_A","NALVO_ENDPOINT_B","NALVO_ENDPOINT_C"],"titles":[]})");
}

}  // namespace
}  // namespace orvo
