#include "velto/src/fetch/playlist_cache.hpp"

#include "platform/text/percent.hpp"
#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/hls/absolutize.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/upstream/body_reader.hpp"
#include "velto/src/errors/failure_kind.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velto {

namespace {

namespace client = platform::client;

constexpr std::string_view kPlaylistAccept = "application/vnd.apple.mpegurl,application/x-mpegURL,text/plain";

// Counts one fetch, whatever its end, when it goes out of scope.
struct FetchSample {
  StreamStats& stats;
  Clock::time_point start = Clock::now();
  ~FetchSample() {
    stats.playlist_resolution_count.add();
    stats.playlist_resolution_total_ms.add(platform::sync::whole_ms_since(start));
  }
};

bool is_https(std::string_view address) {
  auto url = platform::weburl::parse(address);
  return url && url->scheme() == "https";
}

// One fetch's end, and whether asking again could end otherwise: an answer
// that broke off or stalled, or a server error, says nothing about the
// playlist itself.
struct FetchEnd {
  Result<SharedText> outcome;
  bool transient = false;
};

FetchEnd transient_failure() { return {std::unexpected(StreamErrorKind::Upstream), true}; }

FetchEnd failed(const UpstreamFailure& failure) { return {std::unexpected(failure_kind(failure))}; }

// Only a server error is asked again at once: any other failing status is
// the provider's considered answer, for now at least.
FetchEnd failing_status(int status) {
  if (status >= 500 && status <= 599) return transient_failure();
  return failed(FailingStatus{status});
}

// A body that could not be read whole: broken off or stalled (asked again),
// past the size limit (unavailable: the same text comes back), or the kind
// the reader gives.
FetchEnd unread_body(StreamErrorKind kind) {
  if (kind == StreamErrorKind::Upstream) return transient_failure();
  if (kind == StreamErrorKind::TooLarge) return failed(ContentFault::OverLimit);
  return {std::unexpected(kind)};
}

boost::asio::awaitable<FetchEnd> fetch_playlist_once(const FetchContext& fetch,
                                                     const platform::weburl::Url& target, StreamProvider provider) {
  auto profile = fetch.profiles.provider_header_profile(provider);
  auto recipe = [href = target.href(), profile]() -> std::optional<client::Request> {
    client::Request request("GET", href);
    request.headers.add("accept", std::string(kPlaylistAccept));
    for (const auto& [name, value] : profile) request.headers.add(name, value);
    return request;
  };
  auto response = co_await upstream::send_upstream(fetch.access, recipe,
                                                   {.timeout = fetch.constants.fetch_timeout});
  if (!response) co_return FetchEnd{std::unexpected(response.error())};
  if (response->status < 200 || response->status > 299) co_return failing_status(response->status);
  const std::string final_address = response->url;
  // Led off https: an address the engine does not fetch.
  if (!is_https(final_address)) co_return failed(client::ErrorKind::redirect);

  auto body = co_await upstream::read_upstream_body(
      std::move(*response), fetch.constants.playlist_limit,
      {.per_read = fetch.constants.playlist_read_limit});
  if (!body) co_return unread_body(body.error());
  const std::string& text = **body;
  if (!platform::text::is_valid_utf8(text)) co_return failed(ContentFault::NotPlaylist);
  // The leading white space stays in the kept text; only the signature is
  // checked. A byte order mark is no white space: the format forbids it, so
  // a text that begins with one is refused like any other that is no
  // playlist (an empty body, a provider's challenge page).
  if (!platform::unicode::trim_white_space(text).starts_with("#EXTM3U")) co_return failed(ContentFault::NotPlaylist);
  if (final_address == target.href()) co_return FetchEnd{*body};
  // Redirected: relative addresses now mean something else, so make them absolute.
  auto absolute = hls::absolutize_playlist(final_address, text);
  if (!absolute) co_return FetchEnd{std::unexpected(absolute.error())};
  co_return FetchEnd{std::make_shared<const std::string>(std::move(*absolute))};
}

// The playlist, asked for again at once after a transient failure, a few
// times at most; the caller's budget still bounds the whole.
boost::asio::awaitable<Result<SharedText>> fetch_playlist(const FetchContext& fetch, std::string address,
                                                          StreamProvider provider) {
  FetchSample sample{fetch.stats};
  auto target = platform::weburl::parse(address);
  if (!target || target->scheme() != "https") co_return std::unexpected(StreamErrorKind::Upstream);
  FetchEnd end = transient_failure();
  for (int tries = 0; tries < std::max(1, fetch.constants.playlist_tries) && end.transient; ++tries) {
    end = co_await fetch_playlist_once(fetch, *target, provider);
  }
  co_return std::move(end.outcome);
}

}  // namespace

std::string playlist_cache_key(StreamProvider provider, std::string_view address) {
  return fmt::format("{}:{}", provider_label(provider), address);
}

boost::asio::awaitable<Result<SharedText>> get_playlist_cached(const FetchContext& fetch,
                                                               std::string_view address, StreamProvider provider) {
  std::string key = playlist_cache_key(provider, address);
  if (auto hit = fetch.playlist_cache.get(key)) {
    fetch.stats.playlist_cache_hits.add();
    co_return *hit;
  }
  fetch.stats.playlist_cache_misses.add();
  // The loader copies the address into the fetch's own frame.
  auto load = [&fetch, address, provider] { return fetch_playlist(fetch, std::string(address), provider); };
  co_return co_await fetch.playlist_cache.try_get_with(std::move(key), load);
}

}  // namespace velto
