#include "velto/src/cover/cover_failure.hpp"

#include <string>
#include <string_view>

#include "velto/src/errors/error_replies.hpp"

namespace velto::cover {

namespace http = platform::http;

namespace {

std::string_view text_of(CoverFailureKind kind) {
  switch (kind) {
    case CoverFailureKind::RequestFailed:
    case CoverFailureKind::UpstreamStatus:
      return "cover request failed";
    case CoverFailureKind::TooLarge:
      return "cover is too large";
    case CoverFailureKind::NotAnImage:
      return "upstream did not return a cover image";
    case CoverFailureKind::Empty:
      return "cover response was empty";
  }
  return "cover request failed";
}

// The host's own status goes back to the page, as long as it is one a reply
// can carry; anything else is a gateway failure.
http::Status status_of(const CoverFailure& failure) {
  const int upstream = failure.upstream_status;
  if (failure.kind == CoverFailureKind::UpstreamStatus && upstream >= 100 && upstream <= 599) {
    return static_cast<http::Status>(upstream);
  }
  return http::Status::bad_gateway;
}

}  // namespace

http::Response cover_failure_response(const CoverFailure& failure) {
  return plain_refusal(status_of(failure), std::string(text_of(failure.kind)));
}

}  // namespace velto::cover
