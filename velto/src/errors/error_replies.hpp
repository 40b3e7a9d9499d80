// Every error the engine answers with, in one table: the seven stream error
// kinds and the layers' own refusals. Each entry holds the status, the text
// (stored once, without the engine's message suffix, which the writer adds),
// "retry-after", "cache-control" and "x-error-class"; handlers and layers name
// an entry and the writer builds the reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"
#include "velto/src/errors/stream_error.hpp"

namespace velto {

// The layers' refusals, beside the stream error kinds.
enum class EngineRefusal : std::uint8_t {
  ClientAddressUnavailable,
  MetricsAccessDenied,
  ClientRequestLimitReached,
  MemoryPressure,
  DeadlineExceeded,
  NotAvailableYet,
  NotConfigured,
};

struct ErrorReply {
  platform::http::Status status;
  std::string_view text;         // without the message suffix
  std::string_view retry_after;  // seconds; empty: none
  bool no_store;                 // "cache-control: no-store"
  std::string_view error_class;  // "x-error-class"; empty: none
};

const ErrorReply& error_reply_of(StreamErrorKind kind);
const ErrorReply& error_reply_of(EngineRefusal refusal);

// The text of an entry as the client reads it: with the message suffix.
std::string error_text(const ErrorReply& reply);

// The reply: plain text, then "retry-after", "cache-control" and
// "x-error-class" as the entry has them, in that order.
platform::http::Response error_response(const ErrorReply& reply);

platform::http::Response stream_error_response(StreamErrorKind kind);
platform::http::Response refusal_response(EngineRefusal refusal);

// What a stream request is for, as its error texts name it: a movie is never
// called an episode.
enum class StreamSubject : std::uint8_t { Episode, Movie };

// The kind's reply in the words of `subject`: a movie's texts say "movie"
// where an episode's say "episode"; status and headers are the kind's.
platform::http::Response stream_error_response(StreamErrorKind kind, StreamSubject subject);

// The reply of a dub that no provider could serve: the NotFound reply, with
// the class "dub-unavailable", so that the page can offer the sub instead of
// calling the episode gone.
platform::http::Response dub_unavailable_response();

// The NotConfigured refusal naming what to set: `what` (which providers are
// missing), then the variables (any one of them would do) and where the
// README explains them. The entry's status and class.
platform::http::Response not_configured_response(std::string_view what, std::span<const std::string> variables);

// A plain-text refusal that is never stored: the proxy routes' refusals,
// whose texts are their own.
platform::http::Response plain_refusal(platform::http::Status status, std::string text);

}  // namespace velto
