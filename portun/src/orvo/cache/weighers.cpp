/*
 * Estimates weights by walking a value or counting its episodes; nothing is serialised, so strings
 * count their stored bytes without quotes or escapes.
 */
#include "portun/src/orvo/cache/weighers.hpp"

#include <nlohmann/json.hpp>

namespace orvo {

std::uint64_t json_weight(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>().size();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return 16;
    case nlohmann::json::value_t::array: {
      std::uint64_t sum = 16;
      for (const auto& element : value) sum += json_weight(element);
      return sum;
    }
    case nlohmann::json::value_t::object: {
      std::uint64_t sum = 16;
      // A member costs its name's bytes plus its value's weight, so {"a": 5} weighs 16 + 1 + 16 =
      // 33.
      for (auto it = value.begin(); it != value.end(); ++it) sum += it.key().size() + json_weight(it.value());
      return sum;
    }
    default: return 1;  // null, booleans (and the binary and discarded kinds, never cached)
  }
}

// Three episodes weigh 3 * 24 + 32 = 104, whatever text they hold.
std::uint64_t episode_list_weight(const EpisodeList& list) { return list.episodes.size() * 24 + 32; }

}  // namespace orvo
