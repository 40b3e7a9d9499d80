// Encoders for the content codings a fake can serve ("gzip", "br", "zstd"),
// so a test can check what the client decodes.
#pragma once

#include <string>
#include <string_view>

namespace nalvo::testing {

// `level`: zlib's 1 (fastest) to 9 (smallest), for tests that rely on a ratio.
std::string gzip(std::string_view text, int level = 1);
std::string brotli(std::string_view text);
std::string zstd(std::string_view text);

}  // namespace nalvo::testing
