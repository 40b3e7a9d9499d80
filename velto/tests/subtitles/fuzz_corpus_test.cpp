// The fuzz target's seed inputs, and the fixtures it also starts from, give
// sound answers in every build: a seed that regresses fails here first.
#include "velto/src/subtitles/webvtt.hpp"
#include "velto/tests/subtitles/webvtt_shape.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = fs::path(NALVO_FIXTURES_DIR) / "subtitles";
const fs::path CORPUS = FIXTURES / "corpus";

TEST(FuzzCorpus, EverySeedGivesASoundAnswer) {
  std::size_t seeds = 0;
  for (const fs::path& folder : {CORPUS, FIXTURES}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const auto out = velto::subtitles::convert_subtitles_to_webvtt(input);
      EXPECT_EQ(velto::subtitles::testing::check_conversion(input, out), "") << entry.path();
      ++seeds;
    }
  }
  EXPECT_GE(seeds, 20u);
}

}  // namespace
