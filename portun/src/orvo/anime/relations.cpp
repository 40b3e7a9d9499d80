/*
 * Reads parsed Jikan and AniList JSON into relation records, title lists and an aired count. The
 * relation parsers and the count reader first check that the record is for the requested id; the
 * title parser makes no such check. Both relation parsers put the anime itself in first and then
 * append what they keep: a fault in the record's own data gives nothing, while an unusable entry
 * is skipped alone. Jikan's list is then sorted by rank, and AniList's stays in reply order.
 */
#include "portun/src/orvo/anime/relations.hpp"

#include <algorithm>
#include <ranges>

#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace {

// The sign is tested before the cast: -1 would otherwise become the largest unsigned 64-bit value
// and could match an id.
bool names_id(const nlohmann::json& value, std::uint64_t mal_id) {
  const auto id = json_integer(member(value, "mal_id"));
  return id && *id >= 0 && static_cast<std::uint64_t>(*id) == mal_id;
}

bool is_anilist_id(const nlohmann::json& media, std::uint64_t mal_id) {
  const auto id = json_integer(member(media, "idMal"));
  return id && *id >= 0 && static_cast<std::uint64_t>(*id) == mal_id;
}

// A count of 12 passes through; 0, a negative number or a value that is no integer gives nothing,
// so a stored count is at least 1.
std::optional<std::int64_t> positive(const nlohmann::json& value) {
  const auto n = json_integer(value);
  if (n && *n > 0) return n;
  return std::nullopt;
}

std::optional<std::string> text_of(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The type test has to come first, since get_ref throws on a value that is not a string. The
// comparison is case-sensitive.
bool is_exactly(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Call it only after names_id has matched: that proves the id equals a non-negative signed
// integer, so the cast back to signed keeps its value.
RelationRecord jikan_self(const nlohmann::json& data, std::uint64_t mal_id, std::string_view title) {
  const auto format = json_str(member(data, "type"));
  return RelationRecord{
      .mal_id = static_cast<std::int64_t>(mal_id),
      .name = std::string(title),
      .relation = "Self",
      .format = format ? std::optional<std::string>(*format) : std::nullopt,
      .year = json_integer(member(member(member(member(data, "aired"), "prop"), "from"), "year")),
      .episode_count = positive(member(data, "episodes")),
      .source = "jikan",
  };
}

// The anime entries of one kept group, in order.
void append_jikan_group(RelationList& list, const nlohmann::json& group) {
  if (!group.is_object()) return;
  const auto& relation = member(group, "relation");
  if (!is_exactly(relation, "Prequel") && !is_exactly(relation, "Sequel")) return;
  const auto& entries = member(group, "entry");
  if (!entries.is_array()) return;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const auto id = json_integer(member(entry, "mal_id"));
    const auto& name = member(entry, "name");
    // One failed test drops this entry only. The type test is what keeps manga out of the chain.
    if (!id || !name.is_string() || !is_exactly(member(entry, "type"), "anime")) continue;
    // An entry is read for its id and name alone; format, year, episode count and source keep the
    // record's defaults.
    list.push_back({.mal_id = *id, .name = name.get<std::string>(), .relation = relation.get<std::string>()});
  }
}

// The first of romaji, english and native that is a string; an empty one
// names nothing (it does not fall through to the next).
std::optional<std::string> anilist_name(const nlohmann::json& title) {
  for (const char* key : {"romaji", "english", "native"}) {
    const auto& value = member(title, key);
    if (!value.is_string()) continue;
    auto text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RelationList> parse_jikan_relations(const nlohmann::json& data, std::uint64_t mal_id) {
  if (!data.is_object() || !names_id(data, mal_id)) return std::nullopt;
  const auto title = json_str(member(data, "title"));
  if (!title) return std::nullopt;
  const auto& groups = member(data, "relations");
  if (!groups.is_array()) return std::nullopt;
  RelationList list{jikan_self(data, mal_id, *title)};
  for (const auto& group : groups) append_jikan_group(list, group);
  // Self went in first, so prequels still have to move ahead of it. Self, Sequel A, Prequel B
  // becomes Prequel B, Self, Sequel A, and entries of equal rank keep their reply order.
  if (list.size() >= 2) sort_relations(list);
  return list;
}

// Serves both the Media and its edge nodes. An integer id and a name are required; format, year
// and episode count may be missing without losing the record.
std::optional<RelationRecord> read_anilist_relation_node(const nlohmann::json& node, std::string_view relation) {
  if (!node.is_object()) return std::nullopt;
  const auto id = json_integer(member(node, "idMal"));
  if (!id) return std::nullopt;
  auto name = anilist_name(member(node, "title"));
  if (!name) return std::nullopt;
  return RelationRecord{
      .mal_id = *id,
      .name = std::move(*name),
      .relation = std::string(relation),
      .format = text_of(member(node, "format")),
      .year = json_integer(member(member(node, "startDate"), "year")),
      .episode_count = positive(member(node, "episodes")),
      .source = "anilist",
  };
}

std::optional<RelationList> parse_anilist_relations(const nlohmann::json& media, std::uint64_t mal_id) {
  if (!media.is_object() || !is_anilist_id(media, mal_id)) return std::nullopt;
  // If the Media lacks an id or name the whole reply is unusable, whereas an edge node failing the
  // same reader below loses only itself.
  auto self = read_anilist_relation_node(media, "Self");
  if (!self) return std::nullopt;
  const auto& edges = member(member(media, "relations"), "edges");
  if (!edges.is_array()) return std::nullopt;
  RelationList list{std::move(*self)};
  for (const auto& edge : edges) {
    const auto& node = member(edge, "node");
    if (!edge.is_object() || !node.is_object()) continue;
    const auto& label = member(edge, "relationType");
    if (!is_exactly(label, "PREQUEL") && !is_exactly(label, "SEQUEL")) continue;
    if (!is_exactly(member(node, "type"), "ANIME")) continue;
    // The label is stored in AniList's upper-case spelling, not changed to Jikan's.
    if (auto record = read_anilist_relation_node(node, label.get_ref<const std::string&>())) {
      list.push_back(std::move(*record));
    }
  }
  return list;
}

// Matches Jikan's spelling exactly, so an upper-case PREQUEL would rank 2, after Self.
int relation_rank(const RelationRecord& record) {
  if (record.relation == "Prequel") return 0;
  if (record.relation == "Self") return 1;
  return 2;
}

void sort_relations(RelationList& list) {
  std::ranges::stable_sort(list, std::less<>{}, relation_rank);
}

RelationList clone_relation_list(const RelationList& list) { return RelationList(list.begin(), list.end()); }

void push_unique_title(TitleList& titles, const nlohmann::json& value) {
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || std::ranges::find(titles, text) != titles.end()) return;
  titles.push_back(text);
}

// With romaji A, no english, native B and synonyms A and C, the result is A, B, C: the repeated A
// is dropped and the first position kept.
TitleList parse_anilist_titles(const nlohmann::json& media) {
  TitleList titles;
  const auto& title = member(media, "title");
  for (const char* key : {"romaji", "english", "native"}) push_unique_title(titles, member(title, key));
  const auto& synonyms = member(media, "synonyms");
  if (synonyms.is_array()) {
    for (const auto& synonym : synonyms) push_unique_title(titles, synonym);
  }
  return titles;
}

// A stated total wins over the airing data. With episodes 12 the answer is 12; with none and
// episode 8 airing next it is 7; with episode 1 next nothing has aired, so there is no count.
std::optional<std::int64_t> read_anilist_aired_count(const nlohmann::json& media, std::uint64_t mal_id) {
  if (!media.is_object() || !is_anilist_id(media, mal_id)) return std::nullopt;
  if (auto episodes = positive(member(media, "episodes"))) return episodes;
  const auto& next = member(media, "nextAiringEpisode");
  if (!next.is_object()) return std::nullopt;
  const auto episode = json_integer(member(next, "episode"));
  // Compared before subtracting, so the lowest integer cannot wrap.
  if (episode && *episode > 1) return *episode - 1;
  return std::nullopt;
}

}  // namespace orvo
