// Requests and responses as the application sees them, independent of the
// connection that carries them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using Status = bh::status;
using Verb = bh::verb;
using Field = bh::field;

enum class BodyErrc {
  too_large,  // more bytes than the route accepts
  io,         // the connection failed while reading
  stalled,    // no progress within the allowed time
  malformed,  // the framing is broken, or the client ended the body early
  aborted,    // the producer gave up (a response body that cannot continue)
};
using BodyError = Error<BodyErrc>;

// A body read chunk by chunk. `next` yields the next chunk, an empty optional
// at the end, or an error; after the end or an error it must not be called again.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() = 0;
  // The next chunk when it is already at hand, taken as `next` would take it
  // but without waiting; none when it has to be waited for, or at the end or
  // an error, which `next` then reports. Lets a writer send a reply's head
  // and its first bytes in one write.
  virtual std::optional<std::string> ready() { return std::nullopt; }
};

// Reads the whole body, refusing more than `limit` bytes.
asio::awaitable<Result<std::string, BodyErrc>> read_all(BodySource& source, std::size_t limit);

// Type-indexed values that layers attach to a request for the layers and
// handlers inside them.
class Extensions {
 public:
  template <typename T>
  void insert(T value) {
    values_[typeid(T)] = std::make_shared<T>(std::move(value));
  }
  template <typename T>
  const T* get() const {
    auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The address of the connection's peer, attached to every request the server reads.
struct PeerAddress {
  tcp::endpoint endpoint;
};

// What stops work awaited on the coroutine the server runs a request's handler
// on. A layer that must be able to stop its inner handler (a deadline) can
// then await it right there, instead of on a coroutine of its own, which costs
// an allocation and a trip through the event loop per request. Emitting the
// signal cancels what that coroutine waits on and marks the coroutine
// cancelled; the layer resets its cancellation state
// (this_coro::reset_cancellation_state) before it goes on.
struct OwnCancellation {
  asio::cancellation_signal* signal = nullptr;  // none when the server offers none
  asio::cancellation_slot state;  // the coroutine's cancellation state when the handler was called

  // The signal, when `current` (this_coro::cancellation_state's slot where the
  // caller runs) is still that coroutine's state; none on any other coroutine,
  // where emitting it would stop whatever the server's coroutine waits on.
  asio::cancellation_signal* usable_from(const asio::cancellation_slot& current) const {
    return signal != nullptr && current == state ? signal : nullptr;
  }
};

struct Request {
  bh::request_header<> head;
  std::shared_ptr<BodySource> body;  // never null: an empty source when there is no body
  Extensions extensions;
  // Path parameters of the matched route, percent-decoded, in pattern order;
  // always UTF-8 (the router answers 400 for a path whose capture is not).
  std::vector<std::pair<std::string, std::string>> params;
  // What the matched route declared for the layers around it (its deadline,
  // its admission class, ...), set by the router before any layer runs; none
  // for the fallback.
  std::shared_ptr<const Extensions> route_tags;
  OwnCancellation own_cancellation;

  Verb method() const { return head.method(); }
  std::string_view target() const { return head.target(); }
  // The target without its query ("/" when the target has no path).
  std::string_view path() const;
  // The text after the first '?', without it; empty when there is none.
  std::string_view query() const;
  std::optional<std::string_view> param(std::string_view name) const;
  // The matched route's tag of type T, or null.
  template <typename T>
  const T* route_tag() const {
    return route_tags ? route_tags->get<T>() : nullptr;
  }
  std::optional<tcp::endpoint> peer() const;
  std::optional<std::string_view> header(Field name) const;
  std::optional<std::string_view> header(std::string_view name) const;
};

// A body of a known or unknown length, produced while the response is written.
struct StreamBody {
  std::shared_ptr<BodySource> source;
  std::optional<std::uint64_t> length;  // none: sent chunked
};

// Bytes sent without a copy: either they outlive every response (the
// embedded files, no owner), or `owner` keeps them alive until the response
// is written (a slice of a cached reply).
struct StaticBody {
  std::span<const std::byte> bytes;
  std::shared_ptr<const void> owner;
};

// An open file, closed when the last body that refers to it is gone.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A region of an open file, sent by the kernel from the page cache without
// passing through this process.
struct FileBody {
  std::shared_ptr<const FileHandle> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using Body = std::variant<std::string, StaticBody, StreamBody, FileBody>;

struct Response {
  bh::response_header<> head;
  Body body;

  Status status() const { return head.result(); }
  void set_status(Status status) { head.result(status); }
  void set(Field name, std::string_view value) { head.set(name, value); }
  void set(std::string_view name, std::string_view value) { head.set(name, value); }
  std::optional<std::string_view> header(Field name) const;
  std::optional<std::string_view> header(std::string_view name) const;
  // The body's length when it is known before it is sent.
  std::optional<std::uint64_t> body_length() const;

  static Response empty(Status status);
  // "text/plain; charset=utf-8"
  static Response text(Status status, std::string body);
  // A plain text that no cache may keep ("cache-control: no-store"): the
  // form of refusals and failures, which must never be replayed later.
  static Response no_store_text(Status status, std::string body);
  // "application/json"
  static Response json(Status status, std::string body);
};

using Handler = std::function<asio::awaitable<Response>(Request)>;
using Layer = std::function<Handler(Handler)>;

// A source that yields the given chunks in order (tests, small generated bodies).
std::shared_ptr<BodySource> chunks_source(std::vector<std::string> chunks);
std::shared_ptr<BodySource> empty_source();

}  // namespace platform::http
