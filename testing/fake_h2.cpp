/*
 * Speaks HTTP/2 on one TLS connection: requests become Recorded values, a callback picks the
 * Reply, and nghttp2 does the framing. serve_h2 moves bytes between the stream and the nghttp2
 * session, whose callbacks fill one Exchange per stream. When a request ends, respond picks and
 * queues its reply, and read_body hands out the body as the session writes. The callbacks share a
 * Session through the user pointer and run inside the send and receive calls of serve_h2, so they
 * need no lock of their own.
 */
#include "testing/fake_h2.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace nalvo::testing {

namespace asio = boost::asio;

namespace {

struct Exchange {
  Recorded request;
  Reply reply;
  std::uint64_t length = 0;
  std::uint64_t sent = 0;
};

struct Session {
  const FakeService::Connection* connection = nullptr;
  std::function<Reply(const Recorded&)> pick;
  std::map<std::int32_t, Exchange> exchanges;  // nodes stay put while nghttp2 points at them
  nghttp2_session* h2 = nullptr;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result only points into both strings, so they have to stay alive and unmoved until nghttp2
// has taken its copy.
nghttp2_nv field(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

ssize_t read_body(nghttp2_session*, std::int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                  nghttp2_data_source* source, void*) {
  auto* exchange = static_cast<Exchange*>(source->ptr);
  // Asks for no more than what is left, and may get less: a generated piece is cut at 256 KiB. So
  // sent grows by the size received, not by the size asked for.
  auto piece = reply_body_piece(exchange->reply, exchange->sent, std::min<std::uint64_t>(length, exchange->length - exchange->sent));
  std::memcpy(buffer, piece.data(), piece.size());
  exchange->sent += piece.size();
  if (exchange->sent >= exchange->length) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(piece.size());
}

void respond(Session& s, std::int32_t id) {
  auto it = s.exchanges.find(id);
  if (it == s.exchanges.end()) return;
  Exchange& e = it->second;
  e.request.path = e.request.target.substr(0, e.request.target.find('?'));
  e.request.sni = s.connection->sni;
  e.request.alpn_offered = s.connection->alpn_offered;
  e.request.connection = s.connection->id;
  e.reply = s.pick(e.request);
  e.length = e.reply.generated ? e.reply.generated : e.reply.body.size();

  std::vector<std::pair<std::string, std::string>> fields{{":status", std::to_string(e.reply.status)}};
  // HTTP/2 requires field names in lower case, while scripts may write "Location".
  for (const auto& [name, value] : e.reply.headers) fields.emplace_back(lower(name), value);
  if (e.reply.framing == Framing::length) {
    fields.emplace_back("content-length", std::to_string(e.reply.announced_length.value_or(e.length)));
  }
  std::vector<nghttp2_nv> nva;
  // Runs only once fields is complete: a growing vector would move the strings and leave the
  // collected pointers stale.
  for (const auto& [name, value] : fields) nva.push_back(field(name, value));
  nghttp2_data_provider body{};
  body.source.ptr = &e;
  body.read_callback = &read_body;
  // Without a provider nghttp2 ends the stream with the header frame, which suits HEAD and empty
  // bodies.
  bool has_body = e.request.method != "HEAD" && e.length > 0;
  nghttp2_submit_response(s.h2, id, nva.data(), nva.size(), has_body ? &body : nullptr);
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    static_cast<Session*>(user)->exchanges[frame->hd.stream_id];
  }
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen, const uint8_t* value,
              size_t valuelen, uint8_t, void* user) {
  auto& exchanges = static_cast<Session*>(user)->exchanges;
  auto it = exchanges.find(frame->hd.stream_id);
  if (it == exchanges.end()) return 0;
  Recorded& r = it->second.request;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method") {
    r.method = v;
  } else if (n == ":path") {
    r.target = v;
  } else if (n == ":authority") {
    // Drops the port, so "API.fake-movy.net:443" is recorded as "api.fake-movy.net", the form that
    // routes are keyed by.
    r.host = lower(v.substr(0, v.find(':')));
  } else if (!n.starts_with(':')) {
    r.headers.emplace_back(n, v);
  }
  return 0;
}

int on_data(nghttp2_session*, uint8_t, std::int32_t id, const uint8_t* data, size_t len, void* user) {
  auto& exchanges = static_cast<Session*>(user)->exchanges;
  if (auto it = exchanges.find(id); it != exchanges.end()) {
    it->second.request.body.append(reinterpret_cast<const char*>(data), len);
  }
  return 0;
}

int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  // END_STREAM sits on the HEADERS of a request without a body, otherwise on the last DATA frame
  // or on trailers. By then on_header and on_data have seen the whole request, so pick can judge
  // by all of it.
  bool request_done = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
  if (request_done) respond(*static_cast<Session*>(user), frame->hd.stream_id);
  return 0;
}

int on_close(nghttp2_session*, std::int32_t id, uint32_t, void* user) {
  static_cast<Session*>(user)->exchanges.erase(id);
  return 0;
}

}  // namespace

asio::awaitable<void> serve_h2(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream,
                               const FakeService::Connection& connection,
                               std::function<Reply(const Recorded&)> pick) {
  Session s{&connection, std::move(pick), {}, nullptr};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
  nghttp2_session_server_new(&s.h2, callbacks, &s);
  nghttp2_session_callbacks_del(callbacks);
  // Declared after s, so the session is deleted before the exchanges its data sources point to.
  std::unique_ptr<nghttp2_session, decltype(&nghttp2_session_del)> owner(s.h2, &nghttp2_session_del);

  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  nghttp2_submit_settings(s.h2, NGHTTP2_FLAG_NONE, settings, 1);
  std::array<uint8_t, 16384> incoming;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    // Output is drained before reading: first the settings, later the replies and acknowledgements
    // queued by mem_recv. A client waiting for them might send nothing more, and the read below
    // would wait with it.
    for (;;) {
      const uint8_t* data = nullptr;
      // data belongs to the session and stays valid until the next call, hence the write is
      // awaited before asking for more.
      ssize_t n = nghttp2_session_mem_send(s.h2, &data);
      if (n < 0) co_return;
      if (n == 0) break;
      auto [ec, written] = co_await asio::async_write(stream, asio::buffer(data, static_cast<std::size_t>(n)), tuple);
      if (ec) co_return;
    }
    // Both are false once the session has ended, for example after GOAWAY with no streams left.
    if (!nghttp2_session_want_read(s.h2) && !nghttp2_session_want_write(s.h2)) co_return;
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(incoming), tuple);
    if (ec) co_return;
    if (nghttp2_session_mem_recv(s.h2, incoming.data(), n) < 0) co_return;
  }
}

}  // namespace nalvo::testing
