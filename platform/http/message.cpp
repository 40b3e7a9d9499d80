/*
 * Gives requests and responses their working parts: it gathers bodies, splits the target, looks up
 * fields and builds replies with a content type set. The response builders all start from the same
 * empty reply and add to it. Request accessors return views into the request's own head and
 * parameters, so these must stay alive and unchanged while a view is in use. Bodies held in memory
 * are replayed through the same source interface that connection bodies use.
 */
#include "platform/http/message.hpp"

#include <unistd.h>

namespace platform::http {

namespace {

class ChunksSource final : public BodySource {
 public:
  explicit ChunksSource(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    // Chunks are moved out as they are handed over, so the source can be read only once; at the
    // end it keeps reporting the end.
    if (index_ == chunks_.size()) co_return std::optional<std::string>{};
    co_return std::optional<std::string>{std::move(chunks_[index_++])};
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t index_ = 0;
};

// An absent field gives none, while a field present with no value gives an empty view. With
// repeated fields the first one is returned.
std::optional<std::string_view> find(const bh::fields& fields, auto name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return std::string_view(it->value());
}

}  // namespace

asio::awaitable<Result<std::string, BodyErrc>> read_all(BodySource& source, std::size_t limit) {
  std::string all;
  for (;;) {
    auto chunk = co_await source.next();
    if (!chunk) co_return std::unexpected(std::move(chunk).error());
    if (!*chunk) co_return all;
    // `all` never exceeds `limit`, so the subtraction cannot wrap, whereas adding the two sizes
    // might. With a limit of 10 and 8 bytes held, a chunk of 2 fits and one of 3 is refused before
    // it is appended.
    if ((*chunk)->size() > limit - all.size()) {
      co_return fail(BodyErrc::too_large, "request body is too large");
    }
    all += **chunk;
  }
}

std::string_view Request::path() const {
  auto t = target();
  // Without a '?' find gives npos and substr keeps the whole target. "/a?b=1" gives "/a", and
  // "?b=1" gives "/".
  auto path = t.substr(0, t.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

std::string_view Request::query() const {
  auto t = target();
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<tcp::endpoint> Request::peer() const {
  if (const auto* p = extensions.get<PeerAddress>()) return p->endpoint;
  return std::nullopt;
}

std::optional<std::string_view> Request::header(Field name) const { return find(head, name); }
std::optional<std::string_view> Request::header(std::string_view name) const {
  return find(head, name);
}
std::optional<std::string_view> Response::header(Field name) const { return find(head, name); }
std::optional<std::string_view> Response::header(std::string_view name) const {
  return find(head, name);
}

std::optional<std::uint64_t> Response::body_length() const {
  struct Visitor {
    std::optional<std::uint64_t> operator()(const std::string& s) const { return s.size(); }
    std::optional<std::uint64_t> operator()(const StaticBody& s) const { return s.bytes.size(); }
    // The only alternative that can have no length; the writer then has to frame the body as
    // chunked.
    std::optional<std::uint64_t> operator()(const StreamBody& s) const { return s.length; }
    std::optional<std::uint64_t> operator()(const FileBody& f) const { return f.length; }
  };
  return std::visit(Visitor{}, body);
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Response Response::empty(Status status) {
  Response r;
  // 11 is Beast's number for HTTP/1.1. The body stays the variant's first alternative, an empty
  // string, so its length is known to be 0.
  r.head.version(11);
  r.head.result(status);
  return r;
}

Response Response::text(Status status, std::string body) {
  Response r = empty(status);
  r.head.set(Field::content_type, "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::no_store_text(Status status, std::string body) {
  Response r = text(status, std::move(body));
  r.head.set(Field::cache_control, "no-store");
  return r;
}

Response Response::json(Status status, std::string body) {
  Response r = empty(status);
  r.head.set(Field::content_type, "application/json");
  r.body = std::move(body);
  return r;
}

std::shared_ptr<BodySource> chunks_source(std::vector<std::string> chunks) {
  return std::make_shared<ChunksSource>(std::move(chunks));
}

std::shared_ptr<BodySource> empty_source() { return chunks_source({}); }

}  // namespace platform::http
