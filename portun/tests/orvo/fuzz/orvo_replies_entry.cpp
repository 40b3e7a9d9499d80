/*
 * Parses arbitrary bytes as JSON and hands the one document to the catalogue, relation, identity
 * and resolve readers in turn. None of them may assume the document has the shape it expects, and
 * a reader may refuse it without that being a failure. What a reader does accept is built into the
 * service's own reply and must be writable as JSON. Input that is not JSON ends the run early and
 * counts as a pass.
 */
#include "portun/src/orvo/anime/relations.hpp"
#include "portun/src/orvo/catalogue/reply.hpp"
#include "portun/src/orvo/catalogue/route.hpp"
#include "portun/src/orvo/identity/id_sources.hpp"
#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/identity/identity_json.hpp"
#include "portun/src/orvo/identity/identity_readers.hpp"
#include "portun/src/orvo/identity/kitsu_mapping.hpp"
#include "portun/src/orvo/identity/resolve_request.hpp"
#include "portun/src/orvo/identity/resolve_stream.hpp"
#include "portun/src/orvo/records/anime_records.hpp"
#include "portun/src/orvo/upstream/jikan_client.hpp"
#include "portun/tests/orvo/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>
#include <vector>

namespace orvo::fuzz {
namespace {

using velto::fuzz::require;

constexpr std::uint64_t kMalId = 21;
constexpr std::string_view kTmdbHost = "image.fake-tmdb.net";

// What the service sends back must be writable: nlohmann refuses text that is
// not UTF-8 when it writes, so a reader that cuts a text in the middle of a
// character would fail the whole reply.
void require_writable(const nlohmann::json& reply, const char* what) {
  try {
    (void)reply.dump();
  } catch (const nlohmann::json::exception&) {
    // A caught write error becomes a broken invariant carrying the caller's text, so the report
    // names the reader at fault.
    require(false, what);
  }
}

const nlohmann::json& data_of(const nlohmann::json& document) {
  static const nlohmann::json none;
  if (!document.is_object()) return none;
  const auto data = document.find("data");
  return data == document.end() ? none : *data;
}

void check_catalogue(const nlohmann::json& document) {
  // One valid request for each route name, so that a document is tried against the five kinds of
  // reply. These requests are fixed, which is why a refusal of one counts as a failure here while
  // a refused document does not.
  static const std::array<std::pair<std::string_view, QueryPairs>, 5> kRoutes{{
      {"home", {}},
      {"discover", {{"type", "movie"}}},
      {"search", {{"q", "frieren"}, {"type", "tv"}}},
      {"details", {{"type", "movie"}, {"id", "603"}}},
      {"season", {{"id", "1399"}, {"season", "1"}}},
  }};
  for (const auto& [name, pairs] : kRoutes) {
    const auto route = map_watch_route(name, pairs);
    require(route.has_value(), "a fixed catalogue route is refused");
    const auto reply = build_watch_reply(*route, document, kTmdbHost);
    if (reply) require_writable(*reply, "a catalogue reply that cannot be written");
  }
}

void check_relations(const nlohmann::json& document) {
  // The readers see both the whole document and its data member, so a corpus file exercises them
  // with or without that envelope.
  for (const nlohmann::json* data : {&document, &data_of(document)}) {
    if (auto list = parse_jikan_relations(*data, kMalId)) {
      // Sorting runs on whatever was parsed, so its comparison also meets odd and repeated
      // entries.
      sort_relations(*list);
      require_writable(serialize_relation_list(*list), "Jikan relations that cannot be written");
    }
    if (auto list = parse_anilist_relations(*data, kMalId)) {
      sort_relations(*list);
      require_writable(serialize_relation_list(*list), "AniList relations that cannot be written");
    }
    require_writable(nlohmann::json(parse_anilist_titles(*data)), "AniList titles that cannot be written");
    if (const auto count = read_anilist_aired_count(*data, kMalId)) require(*count >= 0, "a negative aired count");
  }
  // Unlike the readers above, this one is given the whole document and not its data member.
  if (const auto page = read_episode_page(document)) {
    EpisodeList list{static_cast<std::int64_t>(page->size()), *page};
    require_writable(serialize_episode_list(list), "an episode list that cannot be written");
  }
}

// A single identity passes through the Jikan, anikoto, AniList and Kitsu readers without being
// reset, so later ones run on facts left by earlier ones, and the writing check covers the merged
// result.
void check_identity(const nlohmann::json& document) {
  AnimeIdentity identity;
  read_jikan_identity(identity, document);
  read_anikoto_series(identity, "abc-1", data_of(document));
  read_anilist_identity(identity, data_of(document), "anilist");
  std::vector<nlohmann::json> mappings;
  // The order of the tests matters: a const nlohmann object may be indexed only by a key it has,
  // so contains must come before the lookup.
  if (document.is_object() && document.contains("included") && document["included"].is_array()) {
    for (const auto& item : document["included"]) mappings.push_back(item);
  }
  merge_kitsu_mappings(identity, data_of(document), mappings);
  (void)mapped_id(mappings, "myanimelist/anime");
  require_writable(identity_json(identity), "an identity that cannot be written");

  const auto& list = data_of(document);
  std::size_t position = 0;
  // Walks through successive matches in the same list, with position carrying over from call to
  // call. The cap of 64 bounds the work on a long list of matching records.
  for (int found = 0; found < 64; ++found) {
    const std::size_t before = position;
    if (!find_kitsu_match(list, position, "frieren", 2023, std::optional<std::string>("TV"))) break;
    // A search that left the position in place would find the same record again in each round.
    require(position > before, "a Kitsu search that does not move on");
  }
  for (const auto& title : kitsu_titles(list)) require(!title.empty(), "an empty Kitsu title");
}

void check_resolve_body(const nlohmann::json& body) {
  // A body that is not a valid request is skipped. For an accepted one, the cache key must not be
  // empty, or different requests could share an entry.
  if (const auto request = parse_resolve_request(body)) {
    const std::string key = identity_cache_key(*request);
    require(!key.empty(), "an empty identity key");
    require_writable(write_ids_json(canonical_ids(*request)), "ids that cannot be written");
  }
  (void)build_stream_address(body);
}

}  // namespace

int orvo_replies(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The false argument turns off exceptions: malformed text gives a discarded value, which the
  // next line tests for.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return 0;
  check_catalogue(document);
  check_relations(document);
  check_identity(document);
  check_resolve_body(document);
  return 0;
}

}  // namespace orvo::fuzz

#ifdef NALVO_FUZZ_ORVO_REPLIES
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvo::fuzz::orvo_replies(data, size);
}
#endif
