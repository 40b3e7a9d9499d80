// The fuzz entry point of the subtitle converter, in libFuzzer's form: any
// bytes must give a sound answer (see webvtt_shape.hpp) without a crash,
// a sanitizer report or unbounded memory.
#include "velto/src/subtitles/webvtt.hpp"
#include "velto/tests/subtitles/webvtt_shape.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto output = velto::subtitles::convert_subtitles_to_webvtt(input);
  const std::string problem = velto::subtitles::testing::check_conversion(input, output);
  if (!problem.empty()) {
    std::fprintf(stderr, "unsound conversion: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
