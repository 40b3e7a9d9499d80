/*
 * Maps each failure kind to a fixed text, with the number added for the status kind alone.
 */
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

std::string UpstreamError::code() const {
  switch (kind) {
    case UpstreamErrorKind::timeout: return "timeout";
    case UpstreamErrorKind::network: return "network";
    case UpstreamErrorKind::too_large: return "too_large";
    case UpstreamErrorKind::invalid_json: return "invalid_json";
    case UpstreamErrorKind::not_found: return "not_found";
    // Other kinds ignore the number, so two errors that compare unequal can share one code.
    case UpstreamErrorKind::status: return "status_" + std::to_string(status);
    case UpstreamErrorKind::capacity: return "capacity";
    case UpstreamErrorKind::empty: return "empty";
    case UpstreamErrorKind::mismatch: return "mismatch";
    case UpstreamErrorKind::invalid_payload: return "invalid_payload";
    case UpstreamErrorKind::unresolved: return "unresolved";
    case UpstreamErrorKind::unconfigured: return "unconfigured";
    case UpstreamErrorKind::cancelled: return "cancelled";
  }
  // Reached only if kind holds a value outside the enumerators, as a cast can produce.
  return "network";
}

}  // namespace orvo
