#include "velto/src/sources/stream_query.hpp"

#include "platform/base/error.hpp"
#include "platform/text/form_pairs.hpp"
#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/hls/attributes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace velto {
namespace {

namespace weburl = platform::weburl;
namespace unicode = platform::unicode;

constexpr std::string_view kDiscoverUhd = "2160p";

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The query component: after the first '?', up to a fragment.
std::optional<std::string_view> query_of(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view query = target.substr(mark + 1);
  return query.substr(0, query.find('#'));
}

// One pair of a query: the name decoded, the value decoded only when asked
// for. A request carries long values (an upstream address) that most readers
// of its query never look at.
struct RawPair {
  std::string name;
  std::string_view raw_value;

  std::string value() const { return weburl::form_decode(raw_value); }
};

// The pairs of the target's query, names decoded as they are read.
class QueryPairs {
 public:
  explicit QueryPairs(std::string_view target) : pieces_(query_of(target).value_or("")) {}

  std::optional<RawPair> next() {
    auto piece = pieces_.next();
    if (!piece) return std::nullopt;
    return RawPair{weburl::form_decode(piece->name), piece->value};
  }

 private:
  weburl::FormPieces pieces_;
};

// A signed decimal with an optional single '+' or '-'; none when anything
// else is there or it does not fit.
template <typename T>
std::optional<T> parse_signed(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_ascii_digits(std::string_view text, std::size_t min_length, std::size_t max_length) {
  return text.size() >= min_length && text.size() <= max_length &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_session_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// What the query loop collects before the rules of the request's kind apply:
// each pair overwrites the one before it.
struct QueryFields {
  bool anime_marker = false;
  std::string anikoto_episode_id;
  std::optional<std::string> language;
  std::string session;
  std::int64_t anilist_id = 0;
  std::int64_t mal_id = 0;
  std::size_t anilist_pairs = 0;
  std::int32_t episode = 0;
  std::optional<std::string> episode_raw;
  std::optional<std::string> media_type;
  std::optional<std::string> tmdb_id;
  std::optional<std::string> season;
  bool prefer_2160p = false;
  bool prefer_auto = false;
};

// The pairs read where they first appear: the pinned provider, and what a
// proxy address adds to the canonical query.
struct FirstPairs {
  std::optional<std::string> provider;
  std::optional<std::string> source_generation;
  std::optional<std::string> variant;
  std::optional<std::string> master_resource;
  std::optional<std::string> resource;
  std::optional<std::string> track;
  std::optional<std::string> layout;
  std::optional<std::string> discover_quality;
};

struct FirstPairSlot {
  std::string_view name;
  std::optional<std::string> FirstPairs::*slot;
};

constexpr FirstPairSlot kFirstPairSlots[] = {
    {"provider", &FirstPairs::provider},
    {query_key::kSourceGeneration, &FirstPairs::source_generation},
    {query_key::kVariant, &FirstPairs::variant},
    {query_key::kMasterResource, &FirstPairs::master_resource},
    {query_key::kResource, &FirstPairs::resource},
    {query_key::kTrack, &FirstPairs::track},
    {query_key::kLayout, &FirstPairs::layout},
    {query_key::kDiscoverQuality, &FirstPairs::discover_quality},
};

// Everything the one pass over the target reads.
struct TargetRead {
  QueryFields fields;
  FirstPairs first;
  std::vector<std::string> anilist_values;
};

// "/stream/s-2/<anikoto episode id>/<language>", segments as they stand.
void read_path_form(std::string_view path, QueryFields& fields) {
  std::array<std::string_view, 4> segments;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at <= path.size() && count < segments.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) segments[count++] = path.substr(at, slash - at);
    at = slash + 1;
  }
  if (count < 2 || segments[0] != "stream" || segments[1] != "s-2") return;
  fields.anime_marker = true;
  if (count > 2) fields.anikoto_episode_id = segments[2];
  if (count > 3) fields.language = std::string(segments[3]);
}

void read_first_pair(const RawPair& pair, FirstPairs& first) {
  for (const auto& [name, slot] : kFirstPairSlots) {
    if (pair.name == name) {
      if (!(first.*slot)) first.*slot = pair.value();
      return;
    }
  }
}

void read_pair(const RawPair& pair, TargetRead& read) {
  QueryFields& fields = read.fields;
  const std::string& name = pair.name;
  if (name == "anilist_id") {
    fields.anime_marker = true;
    ++fields.anilist_pairs;
    auto value = pair.value();
    fields.anilist_id = parse_signed<std::int64_t>(value).value_or(0);
    read.anilist_values.push_back(std::move(value));
  } else if (name == "mal_id") {
    fields.anime_marker = true;
    fields.mal_id = parse_signed<std::int64_t>(pair.value()).value_or(0);
  } else if (name == "anikoto_episode_id") {
    fields.anime_marker = true;
    fields.anikoto_episode_id = pair.value();
  } else if (name == "episode") {
    auto value = pair.value();
    fields.episode = parse_signed<std::int32_t>(value).value_or(0);
    fields.episode_raw = std::move(value);
  } else if (name == "language") {
    fields.language = pair.value();
  } else if (name == "preferred_quality") {
    const auto value = pair.value();
    fields.prefer_2160p = value == "2160p";
    fields.prefer_auto = value == "auto";
  } else if (name == "session") {
    fields.session = pair.value();
  } else if (name == "media_type") {
    fields.media_type = pair.value();
  } else if (name == "tmdb_id") {
    fields.tmdb_id = pair.value();
  } else if (name == "season") {
    fields.season = pair.value();
  } else {
    read_first_pair(pair, read.first);
  }
}

std::string trimmed_lower(std::string_view text) {
  return unicode::ascii_lower(unicode::trim_white_space(text));
}

using Refusal = std::unexpected<StreamErrorKind>;
constexpr Refusal refused() { return Refusal(StreamErrorKind::Invalid); }

Result<StreamRequest> anime_request(QueryFields fields) {
  if (fields.tmdb_id && !fields.tmdb_id->empty()) return refused();
  std::string language = trimmed_lower(fields.language.value_or("sub"));
  if (language != "sub" && language != "dub") return refused();
  StreamRequest request{
      .anikoto_episode_id = std::move(fields.anikoto_episode_id),
      .language = std::move(language),
      .session = std::move(fields.session),
      .anilist_id = fields.anilist_id,
      .mal_id = fields.mal_id,
      .episode = fields.episode,
  };
  if (is_ascii_digits(request.anikoto_episode_id, 1, std::string::npos)) {
    request.episode = std::max(request.episode, 1);
    return request;
  }
  request.anikoto_episode_id.clear();
  if (request.episode < 1 || (request.anilist_id < 1 && request.mal_id < 1)) return refused();
  return request;
}

Result<StreamRequest> title_request(QueryFields fields) {
  if (fields.anime_marker) return refused();
  TitleKey title;
  if (fields.media_type == "tv") title.kind = TitleKind::Tv;
  else if (fields.media_type == "movie") title.kind = TitleKind::Movie;
  else return refused();

  const std::string tmdb_id = fields.tmdb_id.value_or("");
  const auto tmdb_number = is_ascii_digits(tmdb_id, 1, 10) ? hls::parse_decimal_u32(tmdb_id) : std::nullopt;
  if (!tmdb_number || *tmdb_number == 0) return refused();
  title.tmdb_id = *tmdb_number;

  const std::string episode_raw = fields.episode_raw.value_or("");
  std::int32_t episode = 1;
  if (title.kind == TitleKind::Movie) {
    if (fields.season && !fields.season->empty()) return refused();
    if (!episode_raw.empty() && episode_raw != "1") return refused();
  } else {
    if (!fields.season || !is_ascii_digits(*fields.season, 1, 4)) return refused();
    title.season = static_cast<std::uint16_t>(*hls::parse_decimal_u32(*fields.season));
    if (!is_ascii_digits(episode_raw, 1, 5)) return refused();
    episode = static_cast<std::int32_t>(*hls::parse_decimal_u32(episode_raw));
    if (episode < 1) return refused();
  }

  std::string language = trimmed_lower(fields.language.value_or(""));
  if (language.empty()) language = "en";
  const bool letters = std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (language.size() < 2 || language.size() > 3 || !letters) return refused();

  return StreamRequest{
      .language = std::move(language),
      .session = std::move(fields.session),
      .title = title,
      .episode = episode,
  };
}

// Whether a pinned provider can serve this kind of request with these ids.
bool provider_fits(StreamProvider provider, const StreamRequest& request) {
  const bool anime = !request.title;
  const bool anilist = request.anilist_id >= 1;
  const bool any_id = anilist || request.mal_id >= 1;
  switch (provider) {
    case StreamProvider::Megaplay: return anime;
    case StreamProvider::Megavid: return anime && any_id;
    case StreamProvider::FramexAnime: return anime && anilist;
    case StreamProvider::FramexTitle: return !anime;
    case StreamProvider::Movy: return !anime || any_id;
    default: return false;
  }
}

// The request the collected fields name, with the provider it pins: the
// first "provider" pair, unless empty or "auto".
Result<StreamRequest> episode_request(QueryFields fields, const std::optional<std::string>& pinned) {
  if (fields.anilist_pairs > kMaxAnilistValues) return refused();
  if (fields.session.size() > 64 || !std::all_of(fields.session.begin(), fields.session.end(), is_session_byte)) {
    return refused();
  }
  const bool prefer_2160p = fields.prefer_2160p;
  const bool prefer_auto = fields.prefer_auto;
  auto request = fields.media_type ? title_request(std::move(fields)) : anime_request(std::move(fields));
  if (!request) return request;
  request->prefer_2160p = prefer_2160p;
  request->prefer_auto = prefer_auto;

  if (pinned && !pinned->empty() && *pinned != "auto") {
    const auto provider = provider_from_query_name(*pinned);
    if (!provider || !provider_fits(*provider, *request)) return refused();
    request->provider = provider;
  }
  return request;
}

template <typename T>
QueryIndex<T> index_of(const std::optional<std::string>& value, std::optional<T> (*parse)(std::string_view)) {
  if (!value) return std::nullopt;
  if (auto index = parse(*value)) return index;
  return refused();
}

void append_pair(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out += '&';
  out += weburl::form_encode(name);
  out += '=';
  out += weburl::form_encode(value);
}

}  // namespace

std::optional<StreamProvider> provider_from_query_name(std::string_view name) {
  struct Alias {
    std::string_view name;
    StreamProvider provider;
  };
  static constexpr Alias aliases[] = {
      {"luna", StreamProvider::Megaplay},       {"vela", StreamProvider::Megaplay},
      {"megaplay", StreamProvider::Megaplay},   {"nova", StreamProvider::Megavid},
      {"cygnus", StreamProvider::Megavid},      {"megavid", StreamProvider::Megavid},
      {"orion", StreamProvider::FramexAnime},   {"framex", StreamProvider::FramexAnime},
      {"deva", StreamProvider::FramexTitle},    {"ara", StreamProvider::FramexTitle},
      {"framex-title", StreamProvider::FramexTitle}, {"mira", StreamProvider::Movy},
      {"pyxis", StreamProvider::Movy},          {"movy", StreamProvider::Movy},
  };
  for (const auto& alias : aliases) {
    if (alias.name == name) return alias.provider;
  }
  return std::nullopt;
}

Result<StreamQuery> parse_stream_query(std::string_view target) {
  TargetRead read;
  read_path_form(path_of(target), read.fields);
  QueryPairs pairs(target);
  while (auto pair = pairs.next()) read_pair(*pair, read);

  NALVO_TRY(request, episode_request(std::move(read.fields), read.first.provider));
  FirstPairs& first = read.first;
  return StreamQuery{
      .request = std::move(request),
      .anilist_values = std::move(read.anilist_values),
      .source_generation = index_of(first.source_generation, parse_unsigned_index),
      .variant = index_of(first.variant, parse_variant_index),
      .master_resource = index_of(first.master_resource, parse_unsigned_index),
      .resource = index_of(first.resource, parse_unsigned_index),
      .track = index_of(first.track, parse_unsigned_index),
      .layout = std::move(first.layout),
      .discover_uhd = first.discover_quality == kDiscoverUhd,
  };
}

std::optional<std::int32_t> parse_variant_index(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Magnitude first, so "-2147483648" fits while "2147483648" does not.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::uint64_t> parse_unsigned_index(std::string_view text) { return hls::parse_decimal_u64(text); }

std::string serialize_stream_query(const StreamRequest& request,
                                   std::span<const std::string> raw_anilist_values,
                                   std::initializer_list<QueryPair> extra) {
  std::string out;
  if (request.title) {
    append_pair(out, "media_type", request.title->kind == TitleKind::Tv ? "tv" : "movie");
    append_pair(out, "tmdb_id", std::to_string(request.title->tmdb_id));
    if (request.title->kind == TitleKind::Tv) append_pair(out, "season", std::to_string(request.title->season));
  } else if (!raw_anilist_values.empty()) {
    for (const auto& value : raw_anilist_values) append_pair(out, "anilist_id", value);
  } else if (request.anilist_id >= 1) {
    append_pair(out, "anilist_id", std::to_string(request.anilist_id));
  }
  if (request.mal_id >= 1) append_pair(out, "mal_id", std::to_string(request.mal_id));
  if (!request.anikoto_episode_id.empty()) append_pair(out, "anikoto_episode_id", request.anikoto_episode_id);
  append_pair(out, "episode", std::to_string(request.episode));
  append_pair(out, "language", request.language);
  if (request.prefer_2160p) append_pair(out, "preferred_quality", "2160p");
  else if (request.prefer_auto) append_pair(out, "preferred_quality", "auto");
  if (request.provider) append_pair(out, "provider", provider_display_name(*request.provider));
  if (!request.session.empty()) append_pair(out, "session", request.session);
  for (const auto& pair : extra) append_pair(out, pair.name, pair.value);
  return out;
}

}  // namespace velto
