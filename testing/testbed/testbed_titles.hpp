// The titles service as the testbed fakes it: every movie and show is the
// testbed episode. Its default provider (and the one provider its list
// names) answers with the episode's two video playlists, 360 and 240 lines,
// so the engine plays the master it makes up over them; the subtitle list
// names the episode's two tracks.
//
//   const auto variables = serve_testbed_titles(network, "https://cdn.fake-hls.net/ep1/");
//   engine env: platform::env::table_lookup(variables), provider table with
//   the shipped FramexTitle routine (velto::titles::resolve_framex_title)
#pragma once

#include "testing/fake_stream_providers.hpp"
#include "testing/test_network.hpp"

#include <string_view>

namespace nalvo::testing {

// Serves the service on `network` (api.fake-titles.net); `episode_base` is
// the address under which the testbed's HLS origin serves the episode's
// folder ("stream_0/index.m3u8", "subs/en.srt", ...), ending in '/'.
// Returns the NALVO_ENDPOINT_* variables that name it to the engine.
EndpointVariables serve_testbed_titles(TestNetwork& network, std::string_view episode_base);

}  // namespace nalvo::testing
