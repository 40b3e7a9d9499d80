/*
 * Builds one AnimeIdentity in steps: it starts from what the request says, and each later step
 * merges what a service returned into the same object. The direct lookups only fetch, and run
 * together; apply_direct then merges their records one after another, so the outcome does not
 * depend on which reply came first. A title search follows only while the identity has no AniList
 * id, and the Kitsu cross-mapping comes last, when it can use ids found before it. A failed direct
 * lookup travels as a NoRecord value and ends as a warning, plus services_unavailable when the
 * service could not be asked.
 */
#include "portun/src/orvo/identity/resolve_identity.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/text/weburl.hpp"
#include "portun/src/orvo/upstream/jikan_record.hpp"
#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/identity/identity_readers.hpp"
#include "portun/src/orvo/identity/identity_requests.hpp"
#include "portun/src/orvo/identity/kitsu_mapping.hpp"
#include "portun/src/orvo/identity/title_search.hpp"
#include "portun/src/orvo/records/json_values.hpp"
#include "portun/src/orvo/upstream/anilist_client.hpp"

namespace orvo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Why a direct lookup gave no record: the service answered that it has none
// for the id (or the id is unusable, or the reply names nothing usable), or
// the service could not be asked (down, refusing, not configured).
enum class NoRecord : std::uint8_t { unknown_id, unavailable };
using Record = std::expected<nlohmann::json, NoRecord>;

// Both constants have the same type, so they can be the two arms of one conditional, as in
// anilist_lookup, and still convert to Record.
const auto kUnknownId = std::unexpected(NoRecord::unknown_id);
const auto kUnavailable = std::unexpected(NoRecord::unavailable);

// A failure of the shared fetch as a direct lookup sees it.
NoRecord no_record(const UpstreamError& error) {
  // Only these two kinds count as an answer. Any other kind, including one added later, reads as
  // unavailable and so sets services_unavailable in apply_direct.
  const bool answered = error.kind == UpstreamErrorKind::not_found || error.kind == UpstreamErrorKind::mismatch;
  return answered ? NoRecord::unknown_id : NoRecord::unavailable;
}

// Applies to the lookup by id only; title_search.cpp has its own constant for the search.
constexpr unsigned kAnilistAttempts = 3;

// The ids that on their own make an identity resolved.
constexpr std::array<std::string_view, 9> kIdentifyingKeys{
    "anilist", "mal", "kitsu", "anidb", "tmdb", "imdb", "tvdb", "anikoto", "anikotoEpisode"};

// A decimal id of ASCII digits only, at most `largest`.
template <typename T>
std::optional<T> digits_id(const std::optional<std::string>& text, T largest) {
  // The digit test comes first because from_chars would accept a minus sign for a signed T.
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars reports a number too big for T through ec; `largest` can be a tighter limit. With
  // the int32 maximum, "2147483647" passes and "2147483648" gives nothing, though both fit in 64
  // bits.
  if (ec != std::errc() || end != text->data() + text->size() || value > largest) return std::nullopt;
  return value;
}

// The request's own values go in before any lookup, so the title it sent is the first one offered
// to the title list.
AnimeIdentity starting_identity(const ResolveRequest& request, const IdSlots& slots) {
  AnimeIdentity identity;
  identity.ids = write_ids_json(slots);
  if (request.title) push_title_value(identity.titles, *request.title);
  identity.year = request.year;
  identity.season = request.season;
  identity.format = request.format;
  return identity;
}

asio::awaitable<Record> anikoto_lookup(const UpstreamClient& upstream, std::optional<std::string> id) {
  // The id is judged before the address, so an unusable id reads as unknown even when the service
  // is not configured.
  if (!id || !platform::weburl::is_usable_path_id(*id)) co_return kUnknownId;
  const auto base = upstream.endpoints.address(Endpoint::AnikotoApi, "/series/");
  if (!base) co_return kUnavailable;
  const auto reply = co_await identity_fetch_json(upstream.client, append_path_segment(*base, *id));
  if (!reply) co_return std::unexpected(no_record(reply.error()));
  const auto& anime = member(member(*reply, "data"), "anime");
  // A reply without an anime object still counts as an answer, so it leaves a warning but does not
  // mark services as unavailable.
  if (!anime.is_object()) co_return kUnknownId;
  co_return anime;
}

// AniList's ids are GraphQL Int values: a larger number is not sent at all.
asio::awaitable<Record> anilist_lookup(UpstreamClient& upstream, std::optional<std::string> id) {
  const auto number = digits_id<std::int64_t>(id, std::numeric_limits<std::int32_t>::max());
  if (!number) co_return kUnknownId;
  // Doubled braces are fmt's escape for single ones; only the innermost {} is replaced, by the
  // field list. The id travels as a variable, not inside the query text.
  AniListRequest request{
      .query = fmt::format("query($id:Int) {{ Media(id:$id, type:ANIME) {{ {} }} }}", kIdentityMediaFields),
      .variables = {{"id", *number}},
      .user_agent = std::string(kIdentityUserAgent),
      .attempts = kAnilistAttempts,
  };
  const auto result = co_await query_anilist(upstream, std::move(request));
  if (!result) co_return result.error() == AniListFailure::not_found ? kUnknownId : kUnavailable;
  const auto& media = member(*result, "Media");
  if (!media.is_object()) co_return kUnknownId;
  co_return media;
}

asio::awaitable<Record> jikan_lookup(UpstreamClient& upstream, std::optional<std::string> id) {
  // The limit is the type's own maximum, so only from_chars' overflow check bounds this id.
  const auto number = digits_id<std::uint64_t>(id, std::numeric_limits<std::uint64_t>::max());
  if (!number) co_return kUnknownId;
  auto document = co_await fetch_jikan_anime(upstream, *number);
  if (!document) co_return std::unexpected(no_record(document.error()));
  co_return std::move(*document);
}

// The records of the three direct lookups, each run only when its id is known.
struct DirectRecords {
  Record anikoto;
  Record anilist;
  Record jikan;
};

asio::awaitable<DirectRecords> direct_lookups(UpstreamClient& upstream, const std::optional<std::string>& anikoto,
                                              const std::optional<std::string>& anilist,
                                              const std::optional<std::string>& mal) {
  // The && operator waits for all three lookups and yields their results in operand order. A
  // failed lookup is a value, not an exception, so it does not cancel the other two.
  auto [a, b, c] = co_await (anikoto_lookup(upstream, anikoto) && anilist_lookup(upstream, anilist) &&
                             jikan_lookup(upstream, mal));
  co_return DirectRecords{std::move(a), std::move(b), std::move(c)};
}

// Applies the records in the fixed order; a lookup whose id was present but
// gave nothing leaves the warning (once).
void apply_direct(AnimeIdentity& identity, DirectRecords& records, const std::optional<std::string>& anikoto,
                  const std::optional<std::string>& anilist, const std::optional<std::string>& mal) {
  const auto apply = [&](const std::optional<std::string>& id, const Record& record, auto read) {
    // This test must stay first: a lookup without an id also returns unknown_id, and would
    // otherwise leave a warning for an id nobody gave.
    if (!id) return;
    if (!record) {
      push_mapping_warning(identity, kLookupFailedWarning);
      if (record.error() == NoRecord::unavailable) identity.services_unavailable = true;
      return;
    }
    read(*record);
  };
  apply(anikoto, records.anikoto, [&](const auto& r) { read_anikoto_series(identity, *anikoto, r); });
  apply(anilist, records.anilist, [&](const auto& r) { read_anilist_identity(identity, r, "anilist"); });
  apply(mal, records.jikan, [&](const auto& r) { read_jikan_identity(identity, r); });
}

// Looks only at whether a key is present, not at its value.
bool identifies(const AnimeIdentity& identity) {
  return std::ranges::any_of(kIdentifyingKeys, [&](std::string_view key) { return identity.ids.contains(key); });
}

}  // namespace

// The request and state are used again after the coroutine has been suspended, so the caller must
// keep both alive until it finishes.
asio::awaitable<std::optional<AnimeIdentity>> resolve_identity(MetadataState& state, const ResolveRequest& request) {
  UpstreamClient& upstream = state.upstream;
  const IdSlots slots = canonical_ids(request);
  const bool request_carried_ids = slots.any();
  AnimeIdentity identity = starting_identity(request, slots);
  // These three are read before any record is merged and are passed to both calls below, so that
  // apply_direct judges exactly the ids that were looked up.
  const auto anikoto = ids_member_text(identity.ids, "anikoto");
  const auto anilist = ids_member_text(identity.ids, "anilist");
  const auto mal = ids_member_text(identity.ids, "mal");

  auto records = co_await direct_lookups(upstream, anikoto, anilist, mal);
  apply_direct(identity, records, anikoto, anilist, mal);

  bool title_hit = false;
  // Read again because the records just merged may have added a MyAnimeList id that the request
  // did not carry.
  const auto known_mal = ids_member_text(identity.ids, "mal");
  if (identity.ids.contains("anilist")) {
    // Nothing to search for.
  } else if (known_mal) {
    if (!identity.titles.empty()) {
      TitleQuery query{identity.titles.front(), identity.year, identity.format, known_mal};
      // The result is dropped on purpose of the branch: the identity already has an id to stand
      // on, so a miss gives no warning and a hit does not lower the confidence to "title".
      co_await search_anilist_by_title(upstream, identity, std::move(query));
    }
  } else if (request.title) {
    TitleQuery query{*request.title, request.year, request.format, std::nullopt};
    title_hit = co_await search_anilist_by_title(upstream, identity, std::move(query));
    if (title_hit) {
      identity.mapping_confidence = "title";
    } else {
      push_mapping_warning(identity, kTitleNotIdentifiedWarning);
    }
  }

  // A merge here replaces an earlier "title" with "mapped". For example, a title hit followed by
  // not_found stays "title", while one followed by merged ends as "mapped".
  switch (co_await kitsu_cross_map(upstream, identity)) {
    case KitsuMapping::merged: identity.mapping_confidence = "mapped"; break;
    case KitsuMapping::not_found: break;
    // The identity's own Kitsu id was looked up directly and gave nothing:
    // the same warning as any direct lookup that failed.
    case KitsuMapping::own_id_unavailable: identity.services_unavailable = true; [[fallthrough]];
    case KitsuMapping::own_id_unknown: push_mapping_warning(identity, kLookupFailedWarning); break;
  }
  // Fills in only what no step above has set, so it must come after the title search and the
  // cross-mapping.
  if (!identity.mapping_confidence) identity.mapping_confidence = "direct";

  // Any of the three is enough for an answer: a request that carried an id gets its identity back
  // even when every lookup failed, with the warnings in it.
  if (!identifies(identity) && !request_carried_ids && !title_hit) co_return std::nullopt;
  co_return identity;
}

}  // namespace orvo
