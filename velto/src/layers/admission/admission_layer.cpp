#include "velto/src/layers/admission/admission_layer.hpp"

#include <boost/beast/core/string.hpp>

#include "velto/src/errors/error_replies.hpp"
#include "velto/src/layers/admission/client_address.hpp"
#include "velto/src/layers/admission/metrics_access.hpp"
#include "velto/src/layers/admission/own_page.hpp"
#include "velto/src/layers/route_policy.hpp"

namespace velto {

namespace http = platform::http;

PermitKind permit_kind(const http::Request& request) {
  auto upgrade = request.header(http::Field::upgrade);
  if (upgrade && upgrade->size() == 9 && boost::beast::iequals(*upgrade, "websocket")) {
    return PermitKind::websocket;
  }
  return PermitKind::request;
}

bool from_own_page(const http::Request& request) {
  return request.extensions.get<OwnPageCaller>() != nullptr;
}

namespace {

// A response body that keeps the permit of its request until it is dropped;
// frames, the end and errors pass through unchanged.
class PermitBody final : public http::BodySource {
 public:
  PermitBody(std::shared_ptr<http::BodySource> inner, std::shared_ptr<ClientPermit> permit)
      : inner_(std::move(inner)), permit_(std::move(permit)) {}
  boost::asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> next()
      override {
    co_return co_await inner_->next();
  }
  std::optional<std::string> ready() override { return inner_->ready(); }

 private:
  std::shared_ptr<http::BodySource> inner_;
  std::shared_ptr<ClientPermit> permit_;
};

// A file region's handle that also keeps the permit: the aliasing pointer
// shares this holder's lifetime while pointing at the file.
struct FileWithPermit {
  std::shared_ptr<const http::FileHandle> file;
  std::shared_ptr<ClientPermit> permit;
};

// The owner of bytes served in place (a cached segment, say), joined by the
// permit, so the body is neither copied nor turned into a stream.
struct OwnerWithPermit {
  std::shared_ptr<const void> owner;
  std::shared_ptr<ClientPermit> permit;
};

}  // namespace

http::Response hold_permit_in_body(http::Response response, std::shared_ptr<ClientPermit> permit) {
  auto stream_of = [&](std::shared_ptr<http::BodySource> source, std::optional<std::uint64_t> length) {
    return http::Body(http::StreamBody{std::make_shared<PermitBody>(std::move(source), permit), length});
  };
  struct Rebind {
    decltype(stream_of)& stream;
    std::shared_ptr<ClientPermit>& permit;
    http::Body operator()(std::string& bytes) {
      const auto length = bytes.size();
      return stream(http::chunks_source({std::move(bytes)}), length);
    }
    http::Body operator()(http::StaticBody& body) {
      body.owner = std::make_shared<const OwnerWithPermit>(OwnerWithPermit{std::move(body.owner), permit});
      return std::move(body);
    }
    http::Body operator()(http::StreamBody& body) {
      return stream(std::move(body.source), body.length);
    }
    http::Body operator()(http::FileBody& body) {
      auto holder = std::make_shared<FileWithPermit>(FileWithPermit{std::move(body.file), permit});
      body.file = std::shared_ptr<const http::FileHandle>(holder, holder->file.get());
      return std::move(body);
    }
  };
  response.body = std::visit(Rebind{stream_of, permit}, response.body);
  return response;
}

boost::asio::awaitable<http::Response> admission_middleware(std::shared_ptr<AdmissionState> state,
                                                            http::Request request,
                                                            const http::Handler& next) {
  const auto peer = request.peer();
  if (!peer) {
    co_return refusal_response(EngineRefusal::ClientAddressUnavailable);
  }
  const auto& settings = state->settings();
  const IpAddress peer_ip = peer->address();
  const IpAddress client = resolve_client_addr(settings.trusted_proxies, peer_ip, request);
  const auto admission = route_policy(request).admission;
  if (admission == AdmissionClass::Metrics) {
    // Without a token only a plainly local caller may read the metrics; one
    // that reaches us through a proxy never is, whatever it forwards.
    const bool through_proxy = !settings.metrics_token &&
                               contains(settings.trusted_proxies, peer_ip) && client == peer_ip;
    if (!metrics_access_allowed(*state, client, request) || through_proxy) {
      co_return refusal_response(EngineRefusal::MetricsAccessDenied);
    }
  }
  if (admission == AdmissionClass::Exempt) co_return co_await next(std::move(request));

  auto permit = state->try_admit(ClientKey(client, from_own_page(request)), permit_kind(request));
  if (!permit) {
    co_return refusal_response(EngineRefusal::ClientRequestLimitReached);
  }
  request.extensions.insert(AdmittedClient{permit});
  auto response = co_await next(std::move(request));
  co_return hold_permit_in_body(std::move(response), std::move(permit));
}

http::Layer admission_layer(std::shared_ptr<AdmissionState> state) {
  return [state = std::move(state)](http::Handler inner) -> http::Handler {
    return [state, inner = std::move(inner)](http::Request request) {
      return admission_middleware(state, std::move(request), inner);
    };
  };
}

}  // namespace velto
