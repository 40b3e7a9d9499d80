// The testbed's image host: a fake TMDB-like host over TLS,
// "https://image.fake-tmdb.net/", named as the engine's image endpoint so its
// cover route allows it. One path serves a poster; the others answer as
// misbehaving hosts do, for the route's refusals:
//
//   /t/p/w342/poster.jpg        200, a 48 KiB JPEG-signed body
//   /t/p/w342/page.jpg          200, an HTML login page
//   /t/p/w342/missing.jpg       404
//   /t/p/w342/empty.jpg         200 image/jpeg with no body
//   /t/p/w342/partial.jpg       206 with a content-range
//   /t/p/w342/huge.jpg          30 MiB, announced
//   /t/p/w342/huge-chunked.jpg  30 MiB, chunked
//   /t/p/w342/moved.jpg         302 to a private address
//   /t/p/w342/slow.jpg          64 bytes a second, past the route's deadline
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "testing/test_network.hpp"

namespace nalvo::testing {

inline constexpr std::string_view kTestbedImageHost = "image.fake-tmdb.net";

// Starts the image host on `network`.
void serve_testbed_covers(TestNetwork& network);

// The engine's setting that names the image host as its image endpoint.
std::map<std::string, std::string, std::less<>> testbed_cover_environment();

}  // namespace nalvo::testing
