#include "platform/text/form_pairs.hpp"

#include "platform/text/weburl.hpp"

namespace platform::weburl {

std::optional<RawFormPair> FormPieces::next() {
  while (!rest_.empty()) {
    const std::size_t amp = rest_.find('&');
    const std::string_view piece = rest_.substr(0, amp);
    rest_ = amp == std::string_view::npos ? std::string_view{} : rest_.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
    return RawFormPair{piece.substr(0, equals), value};
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  FormPieces pieces(query);
  while (auto piece = pieces.next()) pairs.emplace_back(form_decode(piece->name), form_decode(piece->value));
  return pairs;
}

}  // namespace platform::weburl
