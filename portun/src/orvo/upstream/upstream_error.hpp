// The failures of the metadata service's outside lookups. They travel between
// lookups as values, decide replies and failure-cache entries, and never reach
// a client: each route answers with its own text (app/error_replies.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "platform/sync/single_flight.hpp"

namespace orvo {

enum class UpstreamErrorKind : std::uint8_t {
  timeout,          // the request's time limit passed
  network,          // any other transport failure, a request that could not be built included
  too_large,        // the body is longer than the service accepts
  invalid_json,     // a non-blank body that is not one JSON document (or nests too deeply)
  not_found,        // status 404 of a GET
  status,           // any other status outside 200 to 299; the status is kept beside the kind
  capacity,         // the upstream limiter refused
  empty,            // the service answered, with nothing usable
  mismatch,         // the record names another title than the one asked for
  invalid_payload,  // the document has not the shape the service promises
  unresolved,       // no identity could be found
  unconfigured,     // the service has no address: its features are unavailable
  cancelled,        // the caller went away
};

struct UpstreamError {
  UpstreamErrorKind kind;
  std::uint16_t status = 0;  // for UpstreamErrorKind::status

  // The short code text: "timeout", "status_503", ...
  std::string code() const;

  friend bool operator==(const UpstreamError&, const UpstreamError&) = default;
};

inline UpstreamError upstream_error(UpstreamErrorKind kind) { return UpstreamError{kind}; }
inline UpstreamError status_error(std::uint16_t status) {
  return UpstreamError{UpstreamErrorKind::status, status};
}

}  // namespace orvo

// A lookup abandoned by its caller, in the lookups' error form.
template <>
struct platform::sync::CancelledError<orvo::UpstreamError> {
  static orvo::UpstreamError make() { return orvo::upstream_error(orvo::UpstreamErrorKind::cancelled); }
};
