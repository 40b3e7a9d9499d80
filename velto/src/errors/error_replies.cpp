#include "velto/src/errors/error_replies.hpp"

#include <array>

#include "velto/src/errors/messages.hpp"

namespace velto {

namespace http = platform::http;
using http::Status;

namespace {

// Indexed by StreamErrorKind. An error reply is never stored: the next try
// may well succeed.
constexpr std::array<ErrorReply, 7> kStreamErrors{{
    {Status::unprocessable_entity, "invalid episode stream request", "", true, ""},
    {Status::conflict, "stale episode stream resource", "", true, ""},
    {Status::not_found, "this episode is unavailable from all providers", "", true, ""},
    {Status::bad_gateway, "unable to load this episode; please try again", "", true, ""},
    {Status::service_unavailable, "anime stream source is rate limited; retry shortly", "5", true, ""},
    {Status::service_unavailable, "stream proxy is at upstream capacity; retry shortly", "5", true, ""},
    {Status::bad_gateway, "upstream media segment exceeds the configured safety limit", "", true, ""},
}};

// The texts of the kinds that name what was asked for, in a movie's words.
// The other kinds' texts name no episode.
constexpr std::array<std::string_view, 7> kMovieTexts{{
    "invalid movie stream request",
    "stale movie stream resource",
    "this movie is unavailable from all providers",
    "unable to load this movie; please try again",
    "",
    "",
    "",
}};

// Indexed by EngineRefusal.
constexpr std::array<ErrorReply, 7> kRefusals{{
    // Without an address there is no client to count; the reply says so
    // plainly and may be retried at once.
    {Status::service_unavailable, "client address unavailable", "", false, ""},
    {Status::forbidden, "metrics access denied", "", true, ""},
    {Status::too_many_requests, "client request limit reached", "1", true, ""},
    {Status::service_unavailable, "proxy is busy, try again shortly", "2", true, ""},
    {Status::gateway_timeout, "the source took too long to respond", "", true, "network-timeout"},
    {Status::service_unavailable, "the stream engine is not available yet", "", true, ""},
    // Nothing to retry: the user has to name a provider first. The class
    // lets the page tell this from an outage. The reply's own text says
    // which providers are missing (see not_configured_response).
    {Status::service_unavailable, "no stream provider is configured", "", true, "not-configured"},
}};

}  // namespace

const ErrorReply& error_reply_of(StreamErrorKind kind) {
  return kStreamErrors.at(static_cast<std::size_t>(kind));
}

const ErrorReply& error_reply_of(EngineRefusal refusal) {
  return kRefusals.at(static_cast<std::size_t>(refusal));
}

std::string error_text(const ErrorReply& reply) { return normalize_message(reply.text); }

namespace {

// The reply of an entry carrying `text` as its body.
http::Response entry_reply(const ErrorReply& reply, std::string text) {
  auto response = http::Response::text(reply.status, std::move(text));
  // Lower-case names, as the engine has always written them.
  if (!reply.retry_after.empty()) response.head.insert("retry-after", reply.retry_after);
  if (reply.no_store) response.head.insert("cache-control", "no-store");
  if (!reply.error_class.empty()) response.head.insert("x-error-class", reply.error_class);
  return response;
}

}  // namespace

http::Response error_response(const ErrorReply& reply) { return entry_reply(reply, error_text(reply)); }

http::Response stream_error_response(StreamErrorKind kind) { return error_response(error_reply_of(kind)); }

http::Response stream_error_response(StreamErrorKind kind, StreamSubject subject) {
  const std::string_view movie_text = kMovieTexts.at(static_cast<std::size_t>(kind));
  if (subject == StreamSubject::Episode || movie_text.empty()) return stream_error_response(kind);
  return entry_reply(error_reply_of(kind), normalize_message(movie_text));
}

http::Response dub_unavailable_response() {
  auto response = stream_error_response(StreamErrorKind::NotFound);
  response.head.insert("x-error-class", "dub-unavailable");
  return response;
}

http::Response refusal_response(EngineRefusal refusal) {
  return error_response(error_reply_of(refusal));
}

http::Response not_configured_response(std::string_view what, std::span<const std::string> variables) {
  const ErrorReply& reply = error_reply_of(EngineRefusal::NotConfigured);
  std::string text(what);
  text += "; set any of ";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (i > 0) text += ", ";
    text += variables[i];
  }
  text += " (\"Getting something to play\" in the README)";
  return entry_reply(reply, normalize_message(text));
}

http::Response plain_refusal(http::Status status, std::string text) {
  auto response = http::Response::text(status, std::move(text));
  response.head.insert("cache-control", "no-store");
  return response;
}

}  // namespace velto
