/*
 * Serves scripted HTTPS answers for four anime metadata services, so code under test can be driven
 * with fixed replies and then asked what it requested. Each fake gets a FakeService for its host
 * from the TestNetwork, keeps a plain pointer to it and registers routes on it; the counting
 * methods mostly read that service's journal back. AniList differs: one POST route hands requests
 * to a mutex-guarded script, which picks replies by query text and keeps its own counts.
 */
#include "testing/fake_anime_services.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/text/weburl.hpp"

namespace nalvo::testing {

Reply json_reply(int status, const nlohmann::json& body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

Reply graphql_data(const nlohmann::json& data) { return json_reply(200, {{"data", data}}); }

// The HTTP status stays 200 and the 400 sits only inside each error entry, so a client has to read
// the body to notice the failure. With no messages, "errors" is still sent, as an empty array.
Reply graphql_errors(const std::vector<std::string>& messages, const nlohmann::json& data) {
  auto errors = nlohmann::json::array();
  for (const auto& m : messages) errors.push_back({{"message", m}, {"status", 400}});
  return json_reply(200, {{"data", data}, {"errors", errors}});
}

Reply rate_limited(int retry_after_seconds) {
  Reply reply = json_reply(429, {{"errors", {{{"message", "Too Many Requests."}, {"status", 429}}}}});
  reply.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds));
  return reply;
}

Reply html_reply(int status) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "text/html"}},
               .body = fmt::format("<html><body><h1>{} Error</h1></body></html>", status)};
}

Reply blank_reply(int status) { return Reply{.status = status}; }

nlohmann::json jikan_episode_items(std::int64_t first, std::size_t count) {
  auto items = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = first + static_cast<std::int64_t>(i);
    items.push_back({{"mal_id", n}, {"title", fmt::format("Episode {}", n)}, {"filler", false}});
  }
  return items;
}

// --- AniList ---

struct FakeAniList::Script {
  struct Needle {
    std::string text;
    std::vector<Reply> replies;
    std::size_t used = 0;
    std::size_t calls = 0;
  };
  mutable std::mutex mutex;
  std::vector<Needle> needles;

  Reply answer(const Recorded& request) {
    // Parsing with exceptions off turns a malformed body into a discarded value, which is_object
    // rejects. The query then stays empty and ends at the 400 below, unless an empty needle was
    // registered, since that matches any string.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::string query;
    if (body.is_object() && body.contains("query") && body["query"].is_string()) query = body["query"].get<std::string>();
    std::lock_guard lock(mutex);
    // Registration order decides: if "Media" is added before "Media(id:$id)", it also takes the
    // queries meant for the longer one.
    for (auto& needle : needles) {
      if (query.find(needle.text) == std::string::npos) continue;
      ++needle.calls;
      // Also keeps replies.size() - 1 below from wrapping around on an empty list.
      if (needle.replies.empty()) return graphql_data(nullptr);
      // With two replies, used goes 0, 1, 2 and then stays, so callers get reply 0, reply 1, and
      // reply 1 from then on.
      const std::size_t at = std::min(needle.used, needle.replies.size() - 1);
      if (needle.used < needle.replies.size()) ++needle.used;
      return needle.replies[at];
    }
    return json_reply(400, {{"errors", {{{"message", "Unknown query."}, {"status", 400}}}}, {"data", nullptr}});
  }
};

// service_ is declared before host_, so serve gets host before it is moved from; swapping those
// members would hand it a moved-from string. The other fakes here rely on the same order. The
// handler holds its own shared_ptr to the script, so the script stays valid even if this object is
// destroyed first.
FakeAniList::FakeAniList(TestNetwork& network, std::string host)
    : service_(&network.serve({host})), host_(std::move(host)), script_(std::make_shared<Script>()) {
  service_->route("POST", "/").handle([script = script_](const Recorded& r) { return script->answer(r); });
}

std::string FakeAniList::endpoint() const { return fmt::format("https://{}/", host_); }

FakeAniList& FakeAniList::on_query(std::string needle, std::vector<Reply> replies) {
  std::lock_guard lock(script_->mutex);
  script_->needles.push_back({std::move(needle), std::move(replies)});
  return *this;
}

// Looks the needle up by its exact registered text, not by substring. A query counts only for the
// needle that answered it, so one taken by an earlier needle adds nothing to a later one.
std::size_t FakeAniList::calls(std::string_view needle) const {
  std::lock_guard lock(script_->mutex);
  for (const auto& n : script_->needles) {
    if (n.text == needle) return n.calls;
  }
  return 0;
}

// --- Jikan ---

FakeJikan::FakeJikan(TestNetwork& network, std::string host)
    : service_(&network.serve({host})), host_(std::move(host)) {}

std::string FakeJikan::base() const { return fmt::format("https://{}/v4", host_); }

FakeJikan& FakeJikan::anime(std::uint64_t id, const nlohmann::json& data) {
  service_->route("GET", fmt::format("/v4/anime/{}/full", id))
      .reply(200, nlohmann::json{{"data", data}}.dump())
      .header("Content-Type", "application/json");
  return *this;
}

// Vector index 0 is served as page 1. With three pages, page 3 says has_next_page = (3 < 3),
// false, which ends the listing. An empty vector registers no route.
FakeJikan& FakeJikan::episodes(std::uint64_t id, const std::vector<nlohmann::json>& pages) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const nlohmann::json body = {{"data", pages[i]},
                                 {"pagination", {{"has_next_page", i + 1 < pages.size()}, {"current_page", i + 1}}}};
    service_->route("GET", fmt::format("/v4/anime/{}/episodes?page={}", id, i + 1))
        .reply(200, body.dump())
        .header("Content-Type", "application/json");
  }
  return *this;
}

// The page count rounds up: 250 episodes at 100 a page give (250 + 99) / 100 = 3 pages, the last
// holding min(100, 250 - 200) = 50 items numbered 201 to 250. A total of 0 still serves one empty
// page. per_page is a divisor and must be at least 1.
FakeJikan& FakeJikan::episode_series(std::uint64_t id, std::size_t total, std::size_t per_page) {
  const std::size_t pages = std::max<std::size_t>(1, (total + per_page - 1) / per_page);
  for (std::size_t page = 1; page <= pages; ++page) {
    const std::size_t first = (page - 1) * per_page;
    const nlohmann::json body = {
        {"data", jikan_episode_items(static_cast<std::int64_t>(first + 1), std::min(per_page, total - first))},
        {"pagination", {{"current_page", page}, {"has_next_page", page < pages}, {"last_visible_page", pages}}}};
    episode_page(id, page, body);
  }
  return *this;
}

FakeJikan& FakeJikan::episode_page(std::uint64_t id, std::uint64_t page, const nlohmann::json& body) {
  service_->route("GET", fmt::format("/v4/anime/{}/episodes?page={}", id, page))
      .reply(200, body.dump())
      .header("Content-Type", "application/json");
  return *this;
}

std::size_t FakeJikan::episode_requests(std::uint64_t id) const {
  const std::string path = fmt::format("/v4/anime/{}/episodes", id);
  std::size_t n = 0;
  for (const auto& r : service_->journal()) n += r.path == path ? 1 : 0;
  return n;
}

ReplyScript FakeJikan::route(std::string_view path) { return service_->route("GET", fmt::format("/v4{}", path)); }

// A path without a query counts requests whatever their query was, while one with a query must
// match the whole target: "/anime/21/episodes" counts all pages, "/anime/21/episodes?page=2" just
// the second.
std::size_t FakeJikan::count(std::string_view path) const {
  const std::string full = fmt::format("/v4{}", path);
  std::size_t n = 0;
  for (const auto& r : service_->journal()) {
    if (r.target == full || r.path == full) ++n;
  }
  return n;
}

// --- Kitsu ---

FakeKitsu::FakeKitsu(TestNetwork& network, std::string host)
    : service_(&network.serve({host})), host_(std::move(host)) {}

std::string FakeKitsu::base() const { return fmt::format("https://{}/api/edge", host_); }

FakeKitsu& FakeKitsu::anime(std::string_view id, const nlohmann::json& attributes) {
  const nlohmann::json body = {{"data", {{"id", id}, {"type", "anime"}, {"attributes", attributes}}}};
  service_->route("GET", fmt::format("/api/edge/anime/{}", id))
      .reply(200, body.dump())
      .header("Content-Type", "application/vnd.api+json");
  return *this;
}

namespace {

void json_route(FakeService& service, std::string target, const nlohmann::json& body, std::string_view type) {
  service.route("GET", std::move(target)).reply(200, body.dump()).header("Content-Type", std::string(type));
}

constexpr std::string_view kJsonApi = "application/vnd.api+json";

}  // namespace

// text is passed raw and encoded here. The parameter order and the limit of 20 are part of the
// registered target, so a client asking with another limit asks for a different target.
FakeKitsu& FakeKitsu::search(std::string_view text, const nlohmann::json& records) {
  const auto query = platform::weburl::form_encode_pairs({{"filter[text]", text}, {"page[limit]", "20"}});
  json_route(*service_, "/api/edge/anime?" + query, {{"data", records}}, kJsonApi);
  return *this;
}

FakeKitsu& FakeKitsu::mapping_search(std::string_view site, std::string_view external_id,
                                     const nlohmann::json& mapping_id) {
  const auto query =
      platform::weburl::form_encode_pairs({{"filter[external_site]", site}, {"filter[external_id]", external_id}});
  auto data = nlohmann::json::array();
  // A lookup without a match is thus a 200 with an empty list, not a 404.
  if (!mapping_id.is_null()) data.push_back({{"id", mapping_id}, {"type", "mappings"}});
  json_route(*service_, "/api/edge/mappings?" + query, {{"data", data}}, kJsonApi);
  return *this;
}

FakeKitsu& FakeKitsu::mapping_item(std::string_view mapping_id, std::string_view anime_id,
                                   const nlohmann::json& attributes) {
  const nlohmann::json body = {{"data", {{"id", anime_id}, {"type", "anime"}, {"attributes", attributes}}}};
  json_route(*service_, fmt::format("/api/edge/mappings/{}/item", mapping_id), body, kJsonApi);
  return *this;
}

FakeKitsu& FakeKitsu::mappings(std::string_view anime_id,
                               const std::vector<std::pair<std::string, std::string>>& site_ids) {
  auto data = nlohmann::json::array();
  for (std::size_t i = 0; i < site_ids.size(); ++i) {
    // Record ids are positions in the list, so the first pair of every anime gets "1".
    data.push_back({{"id", std::to_string(i + 1)},
                    {"type", "mappings"},
                    {"attributes", {{"externalSite", site_ids[i].first}, {"externalId", site_ids[i].second}}}});
  }
  json_route(*service_, fmt::format("/api/edge/anime/{}/mappings", anime_id), {{"data", data}}, kJsonApi);
  return *this;
}

ReplyScript FakeKitsu::route(std::string_view path_and_query) {
  return service_->route("GET", fmt::format("/api/edge{}", path_and_query));
}

// Compares the whole target, so a query must be written here in its encoded form, unlike the raw
// text given to search.
std::size_t FakeKitsu::count(std::string_view path_and_query) const {
  const std::string full = fmt::format("/api/edge{}", path_and_query);
  std::size_t n = 0;
  for (const auto& r : service_->journal()) n += r.target == full ? 1 : 0;
  return n;
}

std::vector<std::string> FakeKitsu::targets() const {
  std::vector<std::string> out;
  for (const auto& r : service_->journal()) out.push_back(r.target);
  return out;
}

// --- anikoto ---

FakeAnikoto::FakeAnikoto(TestNetwork& network, std::string host)
    : service_(&network.serve({host})), host_(std::move(host)) {}

std::string FakeAnikoto::base() const { return fmt::format("https://{}", host_); }

FakeAnikoto& FakeAnikoto::series(std::string_view id, const nlohmann::json& series) {
  json_route(*service_, fmt::format("/series/{}", id), {{"data", {{"anime", series}}}}, "application/json");
  return *this;
}

// Unlike the Jikan and Kitsu versions, this adds no prefix: path starts at the root.
ReplyScript FakeAnikoto::route(std::string_view path) { return service_->route("GET", std::string(path)); }

}  // namespace nalvo::testing
