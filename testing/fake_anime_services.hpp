// Fakes of the outside anime services the metadata service reads, over TLS on
// a TestNetwork, with the reply shapes those services really give: AniList's
// GraphQL endpoint (POST, replies chosen by the query text), Jikan v4 and
// Kitsu's JSON:API (GET), and their failures: 429 with retry-after, 5xx with
// JSON or HTML bodies, GraphQL "errors" beside "data", blank 200s.
//
//   FakeAniList anilist(network);
//   anilist.on_query("Media(id:$id)", {graphql_data({{"Media", media}})});
//   FakeJikan jikan(network);
//   jikan.anime(21, {{"mal_id", 21}, {"title", "One Piece"}});
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_service.hpp"
#include "testing/test_network.hpp"

namespace nalvo::testing {

// A JSON reply with "content-type: application/json".
Reply json_reply(int status, const nlohmann::json& body);
// 200 {"data": data}
Reply graphql_data(const nlohmann::json& data);
// 200 {"data": data, "errors": [{"message": ...}, ...]}: AniList's partial answer.
Reply graphql_errors(const std::vector<std::string>& messages, const nlohmann::json& data = nullptr);
// 429 with "retry-after" and the JSON error body the services send with it.
Reply rate_limited(int retry_after_seconds);
// A status with an HTML page, as a proxy in front of a service answers.
Reply html_reply(int status);
// A status with an empty body.
Reply blank_reply(int status);

// Jikan episode items numbered first, first + 1, ... each titled "Episode N".
nlohmann::json jikan_episode_items(std::int64_t first, std::size_t count);

class FakeAniList {
 public:
  explicit FakeAniList(TestNetwork& network, std::string host = "graphql.fake-anilist.net");

  // The GraphQL endpoint, as NALVO_ENDPOINT_ANILIST_GRAPHQL would name it.
  std::string endpoint() const;
  // Replies to POSTs whose "query" contains `needle`, in order, the last one
  // repeating. The first needle registered that a query contains wins. A
  // query no needle matches gets 400 with a GraphQL error.
  FakeAniList& on_query(std::string needle, std::vector<Reply> replies);
  // Requests whose query contained `needle`.
  std::size_t calls(std::string_view needle) const;
  FakeService& service() { return *service_; }

 private:
  struct Script;
  FakeService* service_;
  std::string host_;
  std::shared_ptr<Script> script_;
};

class FakeJikan {
 public:
  explicit FakeJikan(TestNetwork& network, std::string host = "api.fake-jikan.net");

  // The v4 base, as NALVO_ENDPOINT_JIKAN_API would name it.
  std::string base() const;
  // GET /v4/anime/{id}/full answers {"data": data}.
  FakeJikan& anime(std::uint64_t id, const nlohmann::json& data);
  // GET /v4/anime/{id}/episodes?page=N answers one page each: {"data": [...],
  // "pagination": {"has_next_page": N < pages}}.
  FakeJikan& episodes(std::uint64_t id, const std::vector<nlohmann::json>& pages);
  // A long series: `total` episodes numbered from 1, `per_page` a page, as
  // Jikan splits them (has_next_page, current_page and last_visible_page).
  FakeJikan& episode_series(std::uint64_t id, std::size_t total, std::size_t per_page = 100);
  // One page exactly as given, for listings that misbehave.
  FakeJikan& episode_page(std::uint64_t id, std::uint64_t page, const nlohmann::json& body);
  // Requests for the anime's episode pages.
  std::size_t episode_requests(std::uint64_t id) const;
  // Any reply at a path under /v4 (with its query when it has one).
  ReplyScript route(std::string_view path);
  std::size_t count(std::string_view path) const;
  FakeService& service() { return *service_; }

 private:
  FakeService* service_;
  std::string host_;
};

class FakeKitsu {
 public:
  explicit FakeKitsu(TestNetwork& network, std::string host = "kitsu.fake-kitsu.net");

  // The JSON:API base ("/api/edge"), as NALVO_ENDPOINT_KITSU_API would name it.
  std::string base() const;
  // GET /api/edge/anime/{id} answers {"data": {"id", "type": "anime", "attributes"}}
  // with the JSON:API content type.
  FakeKitsu& anime(std::string_view id, const nlohmann::json& attributes);
  // GET /api/edge/anime?filter[text]=...&page[limit]=20 (form-encoded)
  // answers {"data": records}.
  FakeKitsu& search(std::string_view text, const nlohmann::json& records);
  // GET /api/edge/mappings?filter[external_site]=...&filter[external_id]=...
  // answers {"data": [{"id": mapping_id, "type": "mappings"}]}; a null
  // mapping id gives an empty "data".
  FakeKitsu& mapping_search(std::string_view site, std::string_view external_id, const nlohmann::json& mapping_id);
  // GET /api/edge/mappings/{mapping_id}/item answers the anime record.
  FakeKitsu& mapping_item(std::string_view mapping_id, std::string_view anime_id, const nlohmann::json& attributes);
  // GET /api/edge/anime/{id}/mappings answers one mapping record per
  // (externalSite, externalId) pair, in order.
  FakeKitsu& mappings(std::string_view anime_id,
                      const std::vector<std::pair<std::string, std::string>>& site_ids);
  // Any reply at a path under /api/edge (with its query when it has one).
  ReplyScript route(std::string_view path_and_query);
  // Requests whose target (path and query) under /api/edge was `path_and_query`.
  std::size_t count(std::string_view path_and_query) const;
  // Targets of every request received, in order.
  std::vector<std::string> targets() const;
  FakeService& service() { return *service_; }

 private:
  FakeService* service_;
  std::string host_;
};

// The anikoto series API: GET /series/{id} answers {"data": {"anime": series}}.
class FakeAnikoto {
 public:
  explicit FakeAnikoto(TestNetwork& network, std::string host = "api.fake-anikoto.net");

  // The API origin, as NALVO_ENDPOINT_ANIKOTO_API would name it.
  std::string base() const;
  FakeAnikoto& series(std::string_view id, const nlohmann::json& series);
  ReplyScript route(std::string_view path);
  FakeService& service() { return *service_; }

 private:
  FakeService* service_;
  std::string host_;
};

}  // namespace nalvo::testing
