/*
 * Collects routes by path pattern and turns them into one handler that dispatches each request.
 * Registering a route parses its pattern and folds its method table into a single handler, which
 * later layers wrap in place. The final step copies these handlers into a table shared by the
 * returned handler and its copies. A request is looked up by exact path first, then tried against
 * the patterned routes in order, then given to the fallback. Call order matters: a layer wraps the
 * routes present at that moment and not later ones, and it leaves the fallback unwrapped.
 */
#include "platform/http/router.hpp"

#include <algorithm>
#include <ranges>
#include <unordered_map>

#include "platform/http/request_body.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/text/percent.hpp"

namespace platform::http {

namespace {

enum class SegmentKind { literal, param, wildcard };

struct Segment {
  SegmentKind kind;
  std::string text;  // the literal, or the parameter's name
};

// Returns views into `path`, so the caller's string must outlive them. The result has at least one
// part: "/" gives one empty part, and "/a/" gives "a" and "", which keeps a trailing slash
// significant.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Returns nothing for a pattern without a leading slash or with a named wildcard before the end. A
// bare ":" or "*" has no name and is kept as literal text.
std::optional<std::vector<Segment>> parse_pattern(std::string_view pattern) {
  if (!pattern.starts_with('/')) return std::nullopt;
  std::vector<Segment> segments;
  const auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (part.starts_with(':') && part.size() > 1) {
      segments.push_back({SegmentKind::param, std::string(part.substr(1))});
    } else if (part.starts_with('*') && part.size() > 1) {
      if (i + 1 != parts.size()) return std::nullopt;  // a wildcard ends the pattern
      segments.push_back({SegmentKind::wildcard, std::string(part.substr(1))});
    } else {
      segments.push_back({SegmentKind::literal, std::string(part)});
    }
  }
  return segments;
}

bool has(const Methods& methods, Verb verb) {
  return std::ranges::any_of(methods.handlers, [&](const auto& m) { return m.first == verb; });
}

// The exact verb wins, then GET stands in for HEAD, then `any`. The pointer refers into `methods`,
// which must therefore outlive its use.
const Handler* handler_for(const Methods& methods, Verb verb) {
  for (const auto& [v, h] : methods.handlers) {
    if (v == verb) return &h;
  }
  if (verb == Verb::head) {
    for (const auto& [v, h] : methods.handlers) {
      if (v == Verb::get) return &h;
    }
  }
  if (methods.any) return &methods.any;
  return nullptr;
}

// Enforces a body limit on a request body read chunk by chunk (a chunked body
// has no length to check up front).
class LimitedBody final : public BodySource {
 public:
  LimitedBody(std::shared_ptr<BodySource> inner, std::size_t limit)
      : inner_(std::move(inner)), remaining_(limit) {}
  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    auto chunk = co_await inner_->next();
    // A read error and the end of the body both skip the accounting and pass through unchanged.
    if (chunk && *chunk) {
      // Comparing before subtracting keeps the unsigned `remaining_` from wrapping. With a limit
      // of 10, a chunk of 6 leaves 4, so a following chunk of 5 fails, while one of 4 is still
      // accepted.
      if ((*chunk)->size() > remaining_) {
        co_return fail(BodyErrc::too_large, "request body is too large");
      }
      remaining_ -= (*chunk)->size();
    }
    co_return chunk;
  }

 private:
  std::shared_ptr<BodySource> inner_;
  std::size_t remaining_;
};

// Replies for what the router or the connection refused are made here, by the
// route, rather than by the router's lookup or the server: the route's layers
// then wrap them like any other reply (cross-origin headers, admission, ...).
Response invalid_path() { return Response::no_store_text(Status::bad_request, "invalid path"); }

// The handler's reply, unless the connection failed under the body it read:
// then the server's own answer to that fault.
asio::awaitable<Response> answering_body_faults(const Handler& handler, Request req) {
  const auto* probe = req.extensions.get<BodyFaultProbe>();
  // Taken before `req` is moved into the handler, because the fault can be asked for only after
  // the handler has finished.
  auto body = probe ? probe->body : nullptr;
  Response reply = co_await handler(std::move(req));
  if (const auto fault = body ? body->fault() : std::nullopt) {
    // A fault without a status of its own leaves the handler's reply in place.
    if (const auto status = fault_status(*fault)) reply = server_reply(*status);
  }
  co_return reply;
}

// Builds the handler that layers later wrap. The coroutine it starts reaches its captures through
// the closure, so the closure must stay alive until the reply is complete.
Handler method_dispatch(Methods methods, RouteOptions options) {
  // Computed once per route, and before `methods` is moved into the closure.
  auto allow = allow_header(methods);
  return [methods = std::move(methods), options, allow](Request req) -> asio::awaitable<Response> {
    // A capture that is no UTF-8 text once decoded never reaches a handler.
    if (!std::ranges::all_of(req.params, [](const auto& p) { return text::is_valid_utf8(p.second); })) {
      co_return invalid_path();
    }
    const Handler* handler = handler_for(methods, req.method());
    if (handler == nullptr) {
      auto res = Response::empty(Status::method_not_allowed);
      res.set(Field::allow, allow);
      co_return res;
    }
    // A declared length is refused before the handler runs. The body is wrapped even when that
    // length is acceptable or absent, so the bytes actually read are counted too.
    if (options.body_limit) {
      auto length = req.head.find(Field::content_length);
      if (length != req.head.end()) {
        std::uint64_t declared = 0;
        const auto value = length->value();
        const bool numeric = !value.empty() && std::ranges::all_of(value, [](char c) {
          return c >= '0' && c <= '9';
        });
        // Nineteen digits always fit in 64 bits, so the conversion cannot overflow. Longer values
        // are refused by the next check without being converted, even if they are padded with
        // zeros.
        if (numeric && value.size() < 20) declared = std::stoull(std::string(value));
        if (!numeric || value.size() >= 20 || declared > *options.body_limit) {
          co_return Response::text(Status::payload_too_large, "length limit exceeded");
        }
      }
      req.body = std::make_shared<LimitedBody>(std::move(req.body), *options.body_limit);
    }
    co_return co_await answering_body_faults(*handler, std::move(req));
  };
}

}  // namespace

// One registered route while layers may still replace its handler. The last three fields are
// derived from `segments` at registration and decide where the route lands in the final table.
struct Router::Route {
  std::string pattern;
  std::vector<Segment> segments;
  Handler handler;
  std::shared_ptr<const Extensions> tags;
  bool literal_only = false;
  bool has_wildcard = false;
  std::size_t literal_count = 0;
};

// Verbs appear in registration order, with HEAD added after GET unless it has its own handler: GET
// and POST give "GET,HEAD,POST". `any` adds nothing, but a table that has it never reaches the 405
// reply.
std::string allow_header(const Methods& methods) {
  std::string allow;
  auto add = [&](std::string_view name) {
    if (!allow.empty()) allow += ',';
    allow += name;
  };
  for (const auto& [verb, handler] : methods.handlers) {
    add(bh::to_string(verb));
    if (verb == Verb::get && !has(methods, Verb::head)) add("HEAD");
  }
  return allow;
}

Router& Router::route(std::string pattern, Methods methods, RouteOptions options) {
  auto segments = parse_pattern(pattern);
  if (!segments) {
    // Recorded rather than returned so that calls can be chained; into_handler() reports it.
    errors_.push_back("malformed route pattern " + pattern);
    return *this;
  }
  auto route = std::make_shared<Route>();
  route->pattern = std::move(pattern);
  route->literal_only = std::ranges::all_of(
      *segments, [](const Segment& s) { return s.kind == SegmentKind::literal; });
  // Looking at the last segment is enough, since parse_pattern() rejects a named wildcard anywhere
  // else.
  route->has_wildcard = !segments->empty() && segments->back().kind == SegmentKind::wildcard;
  route->literal_count = static_cast<std::size_t>(std::ranges::count_if(
      *segments, [](const Segment& s) { return s.kind == SegmentKind::literal; }));
  route->segments = std::move(*segments);
  // The tags must be moved out before the next line hands `options` away.
  route->tags = std::make_shared<const Extensions>(std::move(options.tags));
  route->handler = method_dispatch(std::move(methods), std::move(options));
  routes_.push_back(std::move(route));
  return *this;
}

// Each call wraps the result of the one before, so the layer added last is the outermost and sees
// the request first.
Router& Router::layer(const Layer& layer) {
  for (auto& route : routes_) route->handler = layer(std::move(route->handler));
  return *this;
}

Result<void> Router::merge(Router other) {
  for (auto& route : other.routes_) {
    // Patterns are compared as text. Each accepted route joins `routes_` before the next is
    // checked, so a repeat within `other` is caught as well.
    const bool taken = std::ranges::any_of(
        routes_, [&](const auto& mine) { return mine->pattern == route->pattern; });
    if (taken) return fail(Errc::internal, "route registered twice: " + route->pattern);
    routes_.push_back(std::move(route));
  }
  // Malformed patterns of `other` thus still make into_handler() fail here.
  errors_.insert(errors_.end(), other.errors_.begin(), other.errors_.end());
  if (other.fallback_) {
    if (fallback_) return fail(Errc::internal, std::string("two fallbacks merged"));
    fallback_ = std::move(other.fallback_);
  }
  return {};
}

// A later call replaces the earlier fallback, whereas merging two routers that both have one
// fails.
Router& Router::fallback(Handler handler) {
  fallback_ = std::move(handler);
  return *this;
}

namespace {

using RoutePtr = std::shared_ptr<const void>;

// Filled by into_handler() and only read afterwards, which lets concurrent requests share it.
struct Table {
  struct Entry {
    std::vector<Segment> segments;
    Handler handler;
    std::shared_ptr<const Extensions> tags;
  };
  std::unordered_map<std::string, Entry> literal;  // by exact path
  std::vector<Entry> patterned;                       // most specific first
  Handler fallback;
};

// Matches `path` against `segments`, filling the decoded parameters.
bool match(const std::vector<Segment>& segments, std::string_view path,
           std::vector<std::pair<std::string, std::string>>& params) {
  // The caller reuses one vector across candidates, and a failed attempt may have left captures in
  // it.
  params.clear();
  std::string_view rest = path.starts_with('/') ? path.substr(1) : path;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& seg = segments[i];
    if (seg.kind == SegmentKind::wildcard) {
      if (rest.empty()) return false;
      params.emplace_back(seg.text, text::percent_decode(rest));
      return true;
    }
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    const bool last = i + 1 == segments.size();
    // The last segment must consume the last part of the path, and no earlier one may.
    // "/users/:id" rejects "/users/7/edit" because a slash still follows "7", and "/users" because
    // it ends too soon.
    if (last != (slash == std::string_view::npos)) return false;
    if (seg.kind == SegmentKind::literal) {
      if (part != seg.text) return false;
    } else {
      if (part.empty()) return false;
      // Decoded only after splitting, so an encoded slash stays inside its capture. Literal
      // segments are compared with the raw path.
      params.emplace_back(seg.text, text::percent_decode(part));
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return true;
}

asio::awaitable<Response> not_found(Request) { co_return Response::empty(Status::not_found); }

// The fallback does not pass through method_dispatch(), so it gets the body fault handling here.
Handler with_body_faults(Handler handler) {
  return [handler = std::move(handler)](Request req) { return answering_body_faults(handler, std::move(req)); };
}

}  // namespace

Result<Handler> Router::into_handler() && {
  // Only the first recorded error is reported.
  if (!errors_.empty()) return fail(Errc::internal, errors_.front());
  auto table = std::make_shared<Table>();
  std::vector<std::shared_ptr<Route>> patterned;
  for (auto& route : routes_) {
    if (route->literal_only) {
      // The pattern itself is the lookup key, so the entry needs no segments. A failed insertion
      // means the same literal path was already registered.
      if (!table->literal.emplace(route->pattern, Table::Entry{{}, route->handler, route->tags}).second) {
        return fail(Errc::internal, "route registered twice: " + route->pattern);
      }
    } else {
      patterned.push_back(route);
    }
  }
  // The first match wins, so this order decides precedence: for "/a/b", "/a/:y" with one literal
  // is tried before "/:x/:y" with none. Ties keep their registration order.
  std::ranges::stable_sort(patterned, [](const auto& a, const auto& b) {
    if (a->has_wildcard != b->has_wildcard) return !a->has_wildcard;
    return a->literal_count > b->literal_count;
  });
  for (auto& route : patterned) {
    table->patterned.push_back({route->segments, route->handler, route->tags});
  }
  table->fallback = fallback_ ? with_body_faults(fallback_) : Handler(not_found);

  return Handler([table](Request req) -> asio::awaitable<Response> {
    const auto path = req.path();
    if (auto it = table->literal.find(std::string(path)); it != table->literal.end()) {
      req.route_tags = it->second.tags;
      co_return co_await it->second.handler(std::move(req));
    }
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto& entry : table->patterned) {
      if (match(entry.segments, path, params)) {
        req.params = std::move(params);
        req.route_tags = entry.tags;
        // The first path match is final: if it lacks the method, the answer is its 405, and no
        // later pattern is tried.
        co_return co_await entry.handler(std::move(req));
      }
    }
    co_return co_await table->fallback(std::move(req));
  });
}

}  // namespace platform::http
