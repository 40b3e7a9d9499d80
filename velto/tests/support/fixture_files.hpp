// Reading the committed fixtures under testing/fixtures/ byte for byte.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velto::testing {

inline std::string read_fixture(std::string_view relative_path) {
  std::string path = NALVO_FIXTURES_DIR;
  path += '/';
  path += relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velto::testing
