// The replay of fuzz entries in ctest: each entry over its committed corpus
// and deterministic mutations of it. Shared by the engine's and the metadata
// service's replay tests; a test file that includes this names
// velto/tests/support/fixture_files.hpp too, which gives it the fixtures
// folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velto/tests/support/fixture_files.hpp"

namespace velto::fuzz {

using Entry = int (*)(const std::uint8_t*, std::size_t);

inline std::vector<std::string> corpus(std::initializer_list<std::string_view> folders) {
  std::vector<std::string> inputs;
  for (std::string_view folder : folders) {
    const std::filesystem::path path = std::filesystem::path(NALVO_FIXTURES_DIR) / folder;
    for (const auto& file : std::filesystem::directory_iterator(path)) {
      inputs.push_back(testing::read_fixture(std::string(folder) + "/" + file.path().filename().string()));
    }
  }
  return inputs;
}

// xorshift64*: the same mutations on every run and every machine.
class Random {
 public:
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ULL;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Pieces that steer a reader into its interesting branches.
inline constexpr std::array<std::string_view, 41> kReplayTokens{
    "#EXT-X-STREAM-INF:", "#EXT-X-MEDIA:TYPE=AUDIO,", "#EXTINF:4,", "#EXT-X-KEY:METHOD=AES-128,", "URI=\"",
    "\"", ",", "=", "\r\n", "\n", std::string_view("\0", 1), "\xFF", "\xE3\x80\x80", "https://", "//",
    "../", "%", "&", "?", "anilist_id=", "media_type=tv&", "episode=", "RESOLUTION=1920x", "LANGUAGE=en,",
    "{\"tracks\":[", "\"label\":", "{\"file\":\"https://s.fake-media.net/a.vtt\"}", "[", "]", "{", "}", ":", "true",
    "bytes=", "-", "\"data\":", "\"mal_id\":21,", "\"attributes\":{", "q=", "type=movie&", "id="};

inline std::string mutate(std::string input, Random& random) {
  const std::size_t steps = 1 + random.below(4);
  for (std::size_t i = 0; i < steps; ++i) {
    const std::size_t at = random.below(input.size() + 1);
    switch (random.below(5)) {
      case 0:
        if (!input.empty()) input[random.below(input.size())] = static_cast<char>(random.next());
        break;
      case 1: input.insert(at, kReplayTokens[random.below(kReplayTokens.size())]); break;
      case 2: input.erase(at, random.below(16)); break;
      case 3: input.insert(at, input.substr(random.below(input.size() + 1), random.below(64))); break;
      default: input.resize(at); break;
    }
  }
  return input;
}

inline void replay(Entry entry, const std::vector<std::string>& inputs, int mutations_per_input) {
  ASSERT_FALSE(inputs.empty());
  Random random;
  for (const auto& input : inputs) {
    entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // Mutants of mutants reach further; now and then start again from the seed.
    std::string mutant = input;
    for (int i = 0; i < mutations_per_input; ++i) {
      if (i % 16 == 0 || mutant.size() > (1u << 16)) mutant = input;
      mutant = mutate(std::move(mutant), random);
      entry(reinterpret_cast<const std::uint8_t*>(mutant.data()), mutant.size());
    }
  }
  entry(nullptr, 0);
}

}  // namespace velto::fuzz
