#include "velto/src/providers/movy/server_resolution.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/providers/movy/movy_api.hpp"
#include "velto/src/providers/movy/sources_reply.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/fetch/finalize.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/sources/audio_renditions.hpp"
#include "velto/src/sources/candidate_order.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"
#include "velto/src/sources/titles_candidates.hpp"
#include "velto/src/sources/titles_subtitles.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The document's own tracks first, then the search's whose address is new,
// up to the bound.
std::vector<SubtitleTrack> merge_tracks(std::vector<SubtitleTrack> merged, const std::vector<SubtitleTrack>& search) {
  for (const auto& track : search) {
    if (merged.size() >= kMaxTitlesSubtitles) break;
    if (std::ranges::any_of(merged, [&](const SubtitleTrack& t) { return t.src == track.src; })) continue;
    merged.push_back(track);
  }
  return merged;
}

// The languages a title's movy servers offer: sorted, distinct, no "und".
std::vector<std::string> offered_languages(std::string_view original) {
  std::vector<std::string> languages;
  for (const auto& row : MOVY_SERVERS) languages.emplace_back(effective_server_language(row, original));
  std::ranges::sort(languages);
  languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
  std::erase(languages, std::string(kUndetermined));
  return languages;
}

bool offers_english_subtitles(const ResolvedSource& candidate) {
  if (std::ranges::any_of(candidate.tracks, [](const SubtitleTrack& t) { return t.language == "en"; })) return true;
  for (auto line : split_lines(candidate.master_text ? std::string_view(*candidate.master_text) : "")) {
    if (!line.starts_with("#EXT-X-MEDIA:")) continue;
    line.remove_prefix(13);
    std::optional<std::string_view> type, language;
    for (const auto& attribute : hls::parse_attribute_list(line)) {
      if (attribute.key == "TYPE" && !type) type = attribute.value;
      if (attribute.key == "LANGUAGE" && !language) language = attribute.value;
    }
    if (type == "SUBTITLES" && language && normalize_language_name(*language) == "en") return true;
  }
  return false;
}

class ServerCheck {
 public:
  ServerCheck(const MovyContext& context, const MovyServer& server, const StreamRequest& request,
              const MovyTitleFacts& facts)
      : context_(context), provider_context_(context.provider_context), server_(server), request_(request), facts_(facts) {}

  std::string wanted_language() const {
    if (request_.title) return request_.language;
    return request_.language == "sub" ? "ja" : "en";
  }

  // Checks one candidate; the finished source, or nothing (last_ holds why).
  asio::awaitable<std::optional<ResolvedSource>> check(ResolvedSource candidate) {
    candidate.provider = StreamProvider::Movy;
    auto loaded = co_await get_playlist_cached(provider_context_.fetch, candidate.url, StreamProvider::Movy);
    if (!loaded) {
      last_ = loaded.error();
      co_return std::nullopt;
    }
    if (hls::is_multivariant_playlist(**loaded) || !candidate.master_text || candidate.master_text->empty()) {
      candidate.master_text = *loaded;
    }
    if (!co_await check_variants(candidate)) co_return std::nullopt;

    auto checked = co_await detect_language(candidate);
    if (!checked && candidate.language && *candidate.language != kUndetermined) checked = candidate.language;
    if (!language_matches(request_, checked)) co_return std::nullopt;
    if (!request_.title && request_.language == "sub" && !offers_english_subtitles(candidate)) co_return std::nullopt;

    if (request_.title) {
      candidate.language = checked.value_or(std::string(kUndetermined));
      candidate.details.languages = offered_languages(facts_.original_language);
    } else {
      candidate.language = request_.language;
      candidate.details.languages = {request_.language};
    }
    auto finished = co_await finalize_provider_source(provider_context_.fetch, std::move(candidate));
    if (!finished) {
      last_ = finished.error();
      co_return std::nullopt;
    }
    co_return std::move(*finished);
  }

  StreamErrorKind last() const { return last_; }

 private:
  // A master keeps the variants that load in time and fit the title's
  // length; a media playlist must fit itself.
  asio::awaitable<bool> check_variants(ResolvedSource& candidate) {
    const std::string_view text = *candidate.master_text;
    if (!hls::is_multivariant_playlist(text)) {
      if (media_playlist_fits(text, facts_.duration)) co_return true;
      last_ = StreamErrorKind::NotFound;
      co_return false;
    }
    const auto slots = hls::master_variant_slots(candidate.url, text);
    const auto resolvable = std::ranges::count_if(slots, [](const auto& slot) { return slot.has_value(); });
    if (static_cast<std::size_t>(resolvable) > kMovyVariantsChecked) {
      last_ = StreamErrorKind::NotFound;
      co_return false;
    }
    std::vector<bool> keep(slots.size(), false);
    std::size_t next = 0;
    auto worker = [&]() -> asio::awaitable<bool> {
      while (next < slots.size()) {
        const std::size_t slot = next++;
        if (!slots[slot]) continue;
        auto fits = co_await (variant_fits(*slots[slot]) || platform::sync::sleep_for(context_.timings.variant_limit));
        if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) break;
        keep[slot] = fits.index() == 0 && std::get<0>(fits);
      }
      co_return false;
    };
    std::vector<asio::awaitable<bool>> workers;
    for (std::size_t i = 0; i < std::min(kMovyVariantChecksAtOnce, slots.size()); ++i) workers.push_back(worker());
    co_await platform::sync::drive_children(std::move(workers), [](std::size_t, bool) { return false; });
    auto filtered = hls::filter_master_variants(text, keep);
    if (!filtered) {
      last_ = filtered.error();
      co_return false;
    }
    candidate.master_text = std::make_shared<const std::string>(std::move(*filtered));
    co_return true;
  }

  asio::awaitable<bool> variant_fits(std::string address) {
    auto playlist = co_await get_playlist_cached(provider_context_.fetch, address, StreamProvider::Movy);
    co_return playlist && media_playlist_fits(**playlist, facts_.duration);
  }

  // The audio language the master's renditions name, else the one the last
  // variant's initialization segment names; none when neither says.
  asio::awaitable<std::optional<std::string>> detect_language(const ResolvedSource& candidate) {
    const std::string wanted = wanted_language();
    const auto renditions = parse_audio_renditions(*candidate.master_text);
    auto picked = std::ranges::find_if(
        renditions, [&](const AudioRendition& r) { return normalize_language_name(r.language) == wanted; });
    if (picked == renditions.end()) picked = std::ranges::find_if(renditions, &AudioRendition::is_default);
    if (picked != renditions.end() && picked->language != kUndetermined) {
      co_return normalize_language_name(picked->language);
    }
    auto language = co_await init_segment_language(candidate);
    if (language == kUndetermined) co_return std::nullopt;
    co_return language;
  }

  asio::awaitable<std::optional<std::string>> init_segment_language(const ResolvedSource& candidate) {
    const auto variants = hls::master_variant_urls(candidate.url, *candidate.master_text);
    if (variants.empty()) co_return std::nullopt;
    const std::string& variant = variants.back();
    auto playlist = co_await get_playlist_cached(provider_context_.fetch, variant, StreamProvider::Movy);
    if (!playlist) co_return std::nullopt;
    std::optional<std::string> address;
    for (auto line : split_lines(**playlist)) {
      if (!line.starts_with("#EXT-X-MAP:")) continue;
      auto uri = hls::find_uri_attribute(line);
      if (!uri) continue;
      address = hls::resolve_playlist_uri(variant, uri->value);
      break;
    }
    if (!address) co_return std::nullopt;
    auto profile = provider_context_.profiles.provider_header_profile(StreamProvider::Movy);
    auto recipe = [&]() -> std::optional<platform::client::Request> {
      platform::client::Request request("GET", *address);
      for (const auto& [name, value] : profile) request.headers.add(name, value);
      return request;
    };
    const upstream::SendOptions options{.timeout = context_.timings.request_deadline};
    auto response = co_await upstream::send_upstream(provider_context_.access, recipe, options);
    if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
    auto body = co_await upstream::read_upstream_body(std::move(*response), kInitSegmentLimit);
    if (!body) co_return std::nullopt;
    const auto& bytes = **body;
    co_return mp4_audio_language({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }

  const MovyContext& context_;
  const ProviderContext& provider_context_;
  const MovyServer& server_;
  const StreamRequest& request_;
  const MovyTitleFacts& facts_;
  StreamErrorKind last_ = StreamErrorKind::NotFound;
};

}  // namespace

asio::awaitable<Result<ResolvedSource>> resolve_movy_server(const MovyContext& context, const MovyServer& server,
                                                            const MovyMedia& media, const StreamRequest& request,
                                                            const MovyTitleFacts& facts) {
  const MovySourcesKey key{media.title, media.episode, std::string(server.name)};
  NALVO_CO_TRY(document, co_await fetch_movy_sources(context, key, *facts.details));

  const std::string_view language = effective_server_language(server, facts.original_language);
  const auto records = parse_movy_sources_reply(*document, language, server.name);
  const auto base = platform::weburl::parse(context.base(upstream::Endpoint::MovyApi).value_or("https://invalid"));
  auto tracks = merge_tracks(collect_titles_subtitles({document.get(), 1}, *base), *facts.subtitle_tracks);

  ServerCheck check(context, server, request, facts);
  StreamRequest wanted = request;
  wanted.language = check.wanted_language();
  wanted.episode = static_cast<std::int32_t>(media.episode);
  auto candidates = build_titles_candidates(records, wanted, media.title, tracks);
  std::ranges::stable_sort(candidates, compare_by_best_variant);
  if (candidates.size() > kMovyCandidatesChecked) candidates.resize(kMovyCandidatesChecked);
  for (auto& candidate : candidates) {
    if (auto finished = co_await check.check(std::move(candidate))) co_return std::move(*finished);
  }
  co_return std::unexpected(check.last());
}

}  // namespace velto
