// The fuzz entry point of the subtitle converter, in libFuzzer's form: any
// bytes must give a sound answer (see webvtt_shape.hpp) without a crash,
// a sanitizer report or unbounded memory.
#include "velto/fuzz/mutation_tokens.hpp"
#include "velto/src/subtitles/webvtt.hpp"
#include "velto/tests/subtitles/webvtt_shape.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velto::fuzz {

// Times at and past their bounds, the formats' section and line markers,
// override blocks and the byte-order marks.
constexpr std::array<std::string_view, 44> kTokens{
    "-->", " --> ", "00:00:01,000", "0:00:02.50", "1:02.5", "99:59:59.999",
    "18446744073709551615:00:00,000", "4294967296", "60", "\n\n", "\r\n", "\r", "\n",
    "WEBVTT", "WEBVTT ", "[Events]", "[Script Info]", "[V4+ Styles]",
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    "Format: Text", "Format:", "Dialogue:", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,",
    "Comment:", "{\\p1}", "{\\p0}", "{\\i1}", "{\\p+4294967295}", "{", "}", "\\N", "\\n", "\\h",
    "\\", ",", ":", ".", "&", "<i>", ">", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", "\xC2\xA0",
};

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz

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
