// The identity of an anime as the identity service resolves it: its ids by
// source, titles, facts and how sure the mapping is. The readers that fill it
// and its JSON form belong to the identity service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct AnimeIdentity {
  nlohmann::json ids = nlohmann::json::object();  // source key -> id text; the first value written stays
  std::vector<std::string> titles;
  std::optional<std::int64_t> year;
  std::optional<std::string> season;
  std::optional<std::string> format;
  std::optional<std::int64_t> episodes;
  std::optional<std::string> mapping_confidence;  // "title", "direct" or "mapped"
  std::vector<std::string> mapping_sources;
  std::vector<std::string> mapping_warnings;
  // Not written in replies: a lookup of this identity met a service that was
  // down or refused (rather than one that answered that the id does not
  // exist), so what the identity lacks may only be missing for now.
  bool services_unavailable = false;
};

}  // namespace orvo
