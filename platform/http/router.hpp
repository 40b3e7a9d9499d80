// Routes requests to handlers by path pattern and method.
//
// Patterns are made of '/'-separated segments: literal text, ":name" (one
// segment) and a final "*name" (the rest of the path, at least one character).
// A literal route beats a patterned one; among patterned routes, the one with
// more literal segments wins and a final wildcard loses to everything else.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/message.hpp"

namespace platform::http {

struct RouteOptions {
  // Largest request body the route accepts; larger ones answer 413 before the
  // handler reads them.
  std::optional<std::size_t> body_limit;
  // Typed values the route declares for the layers that wrap it; a matched
  // request carries them (Request::route_tag), so no layer needs to recognise
  // a route by its path.
  Extensions tags;
};

// Handlers of one path by method. A GET handler also answers HEAD unless a
// HEAD handler is given. An empty table with `any` set takes every method.
struct Methods {
  std::vector<std::pair<Verb, Handler>> handlers;
  Handler any;

  static Methods get(Handler h) { return Methods{{{Verb::get, std::move(h)}}, {}}; }
  static Methods post(Handler h) { return Methods{{{Verb::post, std::move(h)}}, {}}; }
  static Methods get_post(Handler h) {
    return Methods{{{Verb::get, h}, {Verb::post, h}}, {}};
  }
  static Methods any_method(Handler h) { return Methods{{}, std::move(h)}; }
};

class Router {
 public:
  Router& route(std::string pattern, Methods methods, RouteOptions options = {});
  // Wraps every route registered so far, their 405 and 413 replies included.
  Router& layer(const Layer& layer);
  // Takes over the routes of `other`, which keep their own layers. A path that
  // both register is a programming error and is reported.
  Result<void> merge(Router other);
  Router& fallback(Handler handler);

  // The application: the matching route, else the fallback, else 404. Fails
  // when a pattern was malformed or registered twice.
  Result<Handler> into_handler() &&;

 private:
  struct Route;
  std::vector<std::shared_ptr<Route>> routes_;
  Handler fallback_;
  std::vector<std::string> errors_;
};

// The value of the "allow" header for a method table ("GET,HEAD").
std::string allow_header(const Methods& methods);

}  // namespace platform::http
