#include "velto/src/cover/cover_route.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "velto/src/cover/cover_disk.hpp"
#include "velto/src/cover/cover_fetch.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/proxy/proxy_target.hpp"
#include "velto/src/segments/cached_replies.hpp"
#include "velto/src/segments/media_signature.hpp"

namespace velto::cover {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

using segments::HeaderMap;

http::Status status_or_ok(std::uint16_t stored) {
  return stored >= 100 && stored <= 999 ? static_cast<http::Status>(stored) : http::Status::ok;
}

// The entry's status, its headers with `x_cache` in place of the stored
// value, and its body shared without a copy.
// The stored fields in their order, the type held to the allow-list in its
// place: a stored entry says what it is only as far as the list agrees.
HeaderMap servable_headers(const HeaderMap& stored) {
  const auto type = segments::servable_media_type(stored.get("content-type"));
  HeaderMap headers;
  bool typed = false;
  for (const auto& field : stored.fields()) {
    if (!boost::algorithm::iequals(field.name, "content-type")) {
      headers.add(field.name, field.value);
    } else if (!std::exchange(typed, true)) {
      headers.add(field.name, type);
    }
  }
  if (!typed) headers.add("content-type", type);
  return headers;
}

http::Response reply_from(const SharedReply& entry, std::string_view x_cache) {
  HeaderMap headers = servable_headers(entry->headers);
  headers.set("X-Cache", std::string(x_cache));
  http::Response reply;
  reply.head.result(status_or_ok(entry->status));
  segments::put_headers(reply, headers);
  const auto* bytes = reinterpret_cast<const std::byte*>(entry->body.data());
  reply.body = http::StaticBody{std::span<const std::byte>(bytes, entry->body.size()), entry};
  return reply;
}

// The one header set of a fetched cover, for the reply and the stored copy
// alike: the host's type and nothing else of its headers, kept for a year.
SharedReply miss_entry(FetchedCover cover, segments::SystemTime now) {
  HeaderMap headers;
  headers.add("content-type", std::move(cover.content_type));
  headers.add("cache-control", "public, max-age=31536000, immutable");
  headers.add("content-length", std::to_string(cover.body.size()));
  headers.add("date", segments::format_http_date(now));
  headers.add("x-cache", "MISS");
  return std::make_shared<const CachedReply>(CachedReply{200, std::move(headers), std::move(cover.body)});
}

std::optional<std::string_view> first_accept(const boost::beast::http::fields& headers) {
  auto it = headers.find(http::Field::accept);
  if (it == headers.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

segments::SystemTime now_of(const EngineState& state) {
  return state.cover_disk ? state.cover_disk->clock() : std::chrono::system_clock::now();
}

}  // namespace

asio::awaitable<http::Response> serve_cover(EngineState& state, const platform::weburl::Url& target,
                                            const boost::beast::http::fields& request_headers) {
  const std::string& url_text = target.href();
  if (auto entry = state.caches.cover_cache.get(url_text)) co_return reply_from(*entry, "HIT");

  if (state.cover_disk) {
    auto stored = co_await lookup_cover_file(*state.cover_disk, url_text, state.config.tuning.disk_cache_ttl_secs);
    if (stored) {
      state.caches.cover_cache.insert(url_text, *stored);
      co_return reply_from(*stored, "DISK");
    }
  }

  const auto& client = state.clients.media_client;
  if (!client) co_return cover_failure_response({CoverFailureKind::RequestFailed});
  auto fetched = co_await fetch_cover(*client, cover_request(url_text, first_accept(request_headers)));
  if (!fetched) co_return cover_failure_response(fetched.error());

  auto entry = miss_entry(std::move(*fetched), now_of(state));
  state.caches.cover_cache.insert(url_text, entry);
  // Started only now, with nothing left to wait for: a request dropped
  // earlier leaves no file behind.
  if (state.cover_disk) persist_cover(*state.cover_disk, entry, url_text);
  co_return reply_from(entry, "MISS");
}

asio::awaitable<http::Response> proxy_cover_request(std::shared_ptr<EngineState> state, http::Request request) {
  auto target = check_proxy_target(request.param("key").value_or(""), state->config.proxy_hosts);
  if (!target) co_return proxy_refusal_response(target.error());
  co_return co_await serve_cover(*state, *target, request.head);
}

}  // namespace velto::cover
