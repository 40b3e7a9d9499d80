// The testbed with one of the program's own providers instead of the
// scripted ones: that provider's fake on the test network, scripted so that
// it leads to the testbed's episode, and the endpoint variables and provider
// table the engine starts with (movy's sources replies read with the test
// decipher step).
//
//   megaplay, megavid, framex-anime  anime: AniList 21, episode 1, "sub"
//   framex-movie                     the same AniList id as a film, found by
//                                    the 2160-line search ("preferred_quality=2160p")
//   movy                             movie: TMDB 603
#pragma once

#include "testing/fake_stream_providers.hpp"
#include "testing/test_network.hpp"
#include "velto/src/resolve/source_resolution.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace nalvo::testing {

// The testbed's episode: the folder ffmpeg wrote and that folder's address
// on the testbed's origin, ending in '/'.
struct TestbedEpisode {
  std::filesystem::path folder;
  std::string base;
};

struct TestbedProvider {
  EndpointVariables env;           // NALVO_ENDPOINT_* naming the fakes
  velto::ProviderTable providers;  // the program's routines
  std::shared_ptr<const void> fakes;  // the fakes' handles, held for the run
};

// The provider called `name`, served on `network`; an error names an unknown
// provider or an episode that cannot be read.
std::expected<TestbedProvider, std::string> serve_testbed_provider(std::string_view name, TestNetwork& network,
                                                                   const TestbedEpisode& episode);

// "movy|megaplay|...", for the usage line.
std::string testbed_provider_names();

}  // namespace nalvo::testing
