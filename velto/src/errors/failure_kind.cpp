#include "velto/src/errors/failure_kind.hpp"

#include "platform/client/client.hpp"

namespace velto {
namespace {

namespace client = platform::client;
using K = StreamErrorKind;

K status_kind(FailingStatus answer) {
  return answer.status == 404 || answer.status == 410 ? K::NotFound : K::Upstream;
}

// The client's failures that are answers: the name, the address or the
// redirect is what it is, and sending again meets it again.
K transport_kind(client::ErrorKind kind) {
  switch (kind) {
    case client::ErrorKind::no_such_host:
    case client::ErrorKind::refused_host:
    case client::ErrorKind::refused_address:
    case client::ErrorKind::redirect:
    case client::ErrorKind::too_many_redirects:
      return K::NotFound;
    default:
      return K::Upstream;
  }
}

}  // namespace

StreamErrorKind failure_kind(const UpstreamFailure& failure) {
  if (const auto* answer = std::get_if<FailingStatus>(&failure)) return status_kind(*answer);
  if (const auto* kind = std::get_if<client::ErrorKind>(&failure)) return transport_kind(*kind);
  return K::NotFound;  // a content fault: answered, with nothing to play
}

}  // namespace velto
