/*
 * Builds failure replies from one table that gives each error kind a status, a text and sometimes
 * a code. error_reply finds the row by the kind's number and chooses the body's form by the code
 * first, then by the status. not_configured_reply takes its status, code and part of its text from
 * the table, and the members to keep from the kind of the calling route.
 */
#include "portun/src/orvo/app/error_replies.hpp"

#include <array>

#include "portun/src/orvo/app/replies.hpp"

namespace orvo {

namespace http = platform::http;

namespace {

using enum MetadataError;

// A row's position is its lookup key, so a new kind needs its row at the matching place and the
// array size raised. Filling in the last field also changes the reply's form, since error_reply
// tests it first.
constexpr std::array<ErrorReplyRow, 15> kErrorReplies{{
    {invalid_anime_id, http::Status::unprocessable_entity, "invalid anime id", ""},
    {invalid_episode_request, http::Status::unprocessable_entity, "invalid anime episode request", ""},
    {invalid_identity_request, http::Status::unprocessable_entity, "invalid identity request", ""},
    {invalid_stream_request, http::Status::unprocessable_entity, "invalid stream request", ""},
    {language_not_sub_or_dub, http::Status::unprocessable_entity, "language must be sub or dub", ""},
    {anime_id_and_episode_required, http::Status::unprocessable_entity, "an anime id and episode are required", ""},
    {identity_unresolved, http::Status::not_found, "anime identity could not be resolved", ""},
    {episodes_unavailable, http::Status::bad_gateway, "anime episode provider is temporarily unavailable", ""},
    {relations_unavailable, http::Status::bad_gateway, "anime relation provider is temporarily unavailable", ""},
    {titles_unavailable, http::Status::bad_gateway, "anime title provider is temporarily unavailable", ""},
    {watch_request_invalid, http::Status::unprocessable_entity, "invalid watch metadata request",
     "WATCH_REQUEST_INVALID"},
    {watch_route_not_found, http::Status::not_found, "watch metadata route was not found", "WATCH_ROUTE_NOT_FOUND"},
    {watch_title_not_found, http::Status::not_found, "this title was not found", "WATCH_TITLE_NOT_FOUND"},
    {watch_metadata_unavailable, http::Status::bad_gateway, "movie and show metadata is temporarily unavailable",
     "WATCH_METADATA_UNAVAILABLE"},
    // Not an outage: nothing changes until the user names the service. The
    // text is composed per route (not_configured_reply).
    {not_configured, http::Status::service_unavailable, "is not configured", "NOT_CONFIGURED"},
}};

// Runs at compile time, so a swapped row stops the build. A row left out does too: the unfilled
// last element has kind 0, which does not match its index.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kErrorReplies.size(); ++i) {
    if (static_cast<std::size_t>(kErrorReplies[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "one row per kind, in the order of MetadataError");

// The members an anime route's failure keeps, so the page reads the same
// shape whether the lookup worked or not.
nlohmann::json empty_shape(MetadataError kind) {
  switch (kind) {
    case episodes_unavailable: return {{"count", 0}, {"episodes", nlohmann::json::array()}};
    case relations_unavailable: return {{"relations", nlohmann::json::array()}};
    case titles_unavailable: return {{"titles", nlohmann::json::array()}};
    case identity_unresolved: return {{"ids", nlohmann::json::object()}};
    // Null means the kind has no members to keep; not_configured_reply turns that into an empty
    // object before adding its own.
    default: return nullptr;
  }
}

}  // namespace

// Indexes without a range check, relying on each kind having its row.
const ErrorReplyRow& error_row(MetadataError kind) { return kErrorReplies[static_cast<std::size_t>(kind)]; }

http::Response error_reply(MetadataError kind, nlohmann::json extra) {
  const ErrorReplyRow& row = error_row(kind);
  // Tested before the status, because coded rows share statuses 422, 404 and 502 with uncoded
  // ones. This form takes no extra members, so extra is dropped, as it is for the plain 422 below.
  if (!row.code.empty()) {
    return watch_error_response(decorate_error_message(row.message), row.code, row.status);
  }
  if (row.status == http::Status::unprocessable_entity) return error_response(row.message);
  if (row.status == http::Status::bad_gateway) {
    // A given extra replaces the empty shape as a whole; the two are not merged.
    return upstream_error_response(row.message, extra.is_null() ? empty_shape(kind) : std::move(extra));
  }
  // Of the rows without a code only identity_unresolved, a 404, gets this far. Without an extra
  // object its body is an empty ids object beside the error.
  nlohmann::json body = extra.is_object() ? std::move(extra) : empty_shape(kind);
  if (!body.is_object()) body = nlohmann::json::object();
  body["error"] = decorate_error_message(row.message);
  return json_response(body, row.status, kNoStore);
}

http::Response not_configured_reply(MetadataError route_kind, std::string_view service,
                                    const std::vector<std::string>& variables) {
  const ErrorReplyRow& row = error_row(not_configured);
  std::string text = std::string(service) + " " + std::string(row.message) + ": set ";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    // The last name is joined with "or": two read "A or B", three read "A, B or C", and a single
    // name gets no separator.
    if (i > 0) text += i + 1 == variables.size() ? " or " : ", ";
    text += variables[i];
  }
  text += " (\"Getting something to play\" in the README)";
  // route_kind chooses only the kept members. For episodes_unavailable the body has count 0 and no
  // episodes beside code, error and missing, yet the status is still 503 from the not_configured
  // row.
  nlohmann::json body = empty_shape(route_kind);
  if (!body.is_object()) body = nlohmann::json::object();
  body["code"] = row.code;
  body["error"] = decorate_error_message(text);
  body["missing"] = variables;
  return json_response(body, row.status, kNoStore);
}

}  // namespace orvo
