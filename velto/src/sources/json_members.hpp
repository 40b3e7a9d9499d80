// Looking into the loose JSON objects of provider replies, where a member may
// be missing, of any type, or spelt one of two ways.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The member, or null when `object` has none (or is no object).
inline const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// `first` when present, whatever its type, else `second`.
inline const nlohmann::json* json_member_or(const nlohmann::json& object, std::string_view first,
                                            std::string_view second) {
  const nlohmann::json* value = json_member(object, first);
  return value != nullptr ? value : json_member(object, second);
}

// The member's text when it is a string.
inline std::optional<std::string_view> json_string_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = json_member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

}  // namespace velto
