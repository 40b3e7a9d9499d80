#include "portun/src/orvo/app/page_endpoints.hpp"

#include "portun/src/orvo/app/replies.hpp"

namespace orvo {

namespace {

nlohmann::json address_or_null(const Endpoints& endpoints, Endpoint endpoint) {
  auto address = endpoints.address(endpoint);
  if (!address) return nullptr;
  return *address;
}

}  // namespace

nlohmann::json build_page_endpoints_json(const Endpoints& endpoints) {
  return {
      {"anikoto", address_or_null(endpoints, Endpoint::AnikotoApi)},
      {"anilist", address_or_null(endpoints, Endpoint::AnilistGraphql)},
      {"kitsu", address_or_null(endpoints, Endpoint::KitsuApi)},
  };
}

platform::http::Response page_endpoints_response(const Endpoints& endpoints) {
  return json_response(build_page_endpoints_json(endpoints), platform::http::Status::ok, kNoStore);
}

}  // namespace orvo
