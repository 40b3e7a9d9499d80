// What can go wrong while fetching a cover, and the reply each failure gets.
// Failures are never stored anywhere, so the page's next attempt (its
// "image-retry" address) asks the image host again.
#pragma once

#include <cstdint>

#include "platform/http/message.hpp"

namespace velto::cover {

enum class CoverFailureKind : std::uint8_t {
  RequestFailed,   // no usable answer: transport, redirect, read error, partial content
  UpstreamStatus,  // the host answered outside 200 to 299
  TooLarge,        // announced or grown past the cover limit
  NotAnImage,      // missing, unreadable or refused content type
  Empty,           // a 2xx answer without a body
};

struct CoverFailure {
  CoverFailureKind kind;
  // The host's status, for UpstreamStatus only.
  int upstream_status = 0;

  static CoverFailure status(int upstream) { return {CoverFailureKind::UpstreamStatus, upstream}; }
};

// Plain text, "cache-control: no-store"; the status is the host's own for
// UpstreamStatus (502 when it is not a status HTTP defines), else 502.
platform::http::Response cover_failure_response(const CoverFailure& failure);

}  // namespace velto::cover
