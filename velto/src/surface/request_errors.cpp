#include "velto/src/surface/request_errors.hpp"

#include "velto/src/providers/provider_rules.hpp"

namespace velto {

namespace http = platform::http;

StreamSubject subject_of(const StreamRequest& request) {
  const bool movie = request.title && request.title->kind == TitleKind::Movie;
  return movie ? StreamSubject::Movie : StreamSubject::Episode;
}

http::Response request_error_response(const StreamRequest& request, StreamErrorKind kind) {
  // Every provider asked for the dub answered that it has none: the episode
  // itself may well be there in the sub.
  const bool anime_dub = !request.title && request.language == "dub";
  if (anime_dub && kind == StreamErrorKind::NotFound) return dub_unavailable_response();
  return stream_error_response(kind, subject_of(request));
}

std::optional<http::Response> not_configured_reply(const StreamRequest& request,
                                                   const upstream::Endpoints& endpoints) {
  if (any_provider_configured(request, endpoints)) return std::nullopt;
  const std::string_view what =
      request.title ? "no movie or show stream provider is configured" : "no anime stream provider is configured";
  return not_configured_response(what, provider_variables(request));
}

}  // namespace velto
