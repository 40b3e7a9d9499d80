#include "portun/src/assets/asset_route.hpp"

#include "platform/text/percent.hpp"
#include "portun/src/assets/embedded_assets.hpp"
#include "portun/src/assets/executable_region.hpp"
#include "portun/src/server/isolation.hpp"

namespace portun::assets {

namespace http = platform::http;

namespace {

// The lookup path of a request path: percent-decoded (lossy UTF-8), without
// its leading slashes, "index.html" when nothing is left.
std::string asset_path(std::string_view request_path) {
  auto decoded = platform::text::utf8_lossy(platform::text::percent_decode(request_path));
  const auto first = decoded.find_first_not_of('/');
  if (first == std::string::npos) return "index.html";
  decoded.erase(0, first);
  return decoded;
}

// Hashed files never change under their name; the pages must always be fresh.
std::string_view cache_control_for(std::string_view path) {
  return path.starts_with("assets/") ? "public, max-age=31536000, immutable" : "no-store";
}

// Small files go out of memory in the same write as the head; larger ones are
// sent by the kernel from the executable's pages when they can be found there.
constexpr std::size_t kSendfileThreshold = 16 * 1024;

http::Body body_for(const EmbeddedAsset& asset) {
  static const std::vector<std::optional<http::FileBody>> regions = [] {
    std::vector<std::optional<http::FileBody>> all;
    for (const auto& a : embedded_assets()) {
      all.push_back(a.data.size() >= kSendfileThreshold ? executable_region(a.data) : std::nullopt);
    }
    return all;
  }();
  const auto index = static_cast<std::size_t>(&asset - embedded_assets().data());
  if (index < regions.size() && regions[index]) return *regions[index];
  return http::StaticBody{asset.data};
}

// Every reply of the route is isolated: the route answers the pages and, as
// the fallback, any path nobody else knows. (The server's isolation layer
// adds the framing refusal to every reply, this route's included.)
http::Response guarded(http::Response res) {
  server::insert_isolation_headers(res.head);
  return res;
}

}  // namespace

boost::asio::awaitable<http::Response> serve_embedded_asset(http::Request req) {
  const auto method = req.method();
  if (method != http::Verb::get && method != http::Verb::head) {
    co_return guarded(http::Response::empty(http::Status::method_not_allowed));
  }
  const auto path = asset_path(req.path());
  const EmbeddedAsset* asset = get_embedded_asset(path);
  if (asset == nullptr) co_return guarded(http::Response::text(http::Status::not_found, "not found"));
  auto res = http::Response::empty(http::Status::ok);
  res.set(http::Field::content_type, media_type_for(path));
  res.set(http::Field::cache_control, cache_control_for(path));
  res.set(http::Field::content_length, std::to_string(asset->data.size()));
  res.body = body_for(*asset);
  co_return guarded(std::move(res));
}

}  // namespace portun::assets
