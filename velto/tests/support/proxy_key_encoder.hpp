// The web interface's key encoder, written again here so the tests make keys
// the way the page does: the URL as a URI component, scrambled, base64url
// without padding.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto/src/proxy/proxy_target.hpp"

namespace velto::testing {

inline std::string encode_key(std::string_view url) {
  std::string component;
  for (unsigned char c : url) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      component.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      component += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  for (std::size_t i = 0; i < component.size(); ++i) {
    component[i] = static_cast<char>(component[i] ^ kProxyKeyScramble[i % kProxyKeyScramble.size()]);
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key;
  for (std::size_t i = 0; i < component.size(); i += 3) {
    auto b = [&](std::size_t k) { return k < component.size() ? static_cast<unsigned char>(component[k]) : 0u; };
    const std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    const std::size_t chars = std::min<std::size_t>(4, ((component.size() - i) * 8 + 5) / 6);
    for (std::size_t c = 0; c < chars; ++c) key += kAlphabet[(n >> (18 - 6 * c)) & 63];
  }
  return key;
}

}  // namespace velto::testing
