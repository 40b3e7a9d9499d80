// The parsed stream query that names one episode. The whole request keys the
// chosen-source cache, so every field takes part in equality and hashing.
#pragma once

#include "velto/src/core/hashing.hpp"
#include "velto/src/core/stream_provider.hpp"
#include "velto/src/sources/title_key.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velto {

struct StreamRequest {
  std::string anikoto_episode_id;  // empty when absent
  std::string language;
  std::string session;             // empty when absent
  std::optional<TitleKey> title;   // present for a movie or a show
  std::int64_t anilist_id = 0;     // present when at least 1
  std::int64_t mal_id = 0;
  std::int32_t episode = 0;
  bool prefer_2160p = false;
  bool prefer_auto = false;
  std::optional<StreamProvider> provider;  // none: automatic choice

  friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

}  // namespace velto

template <>
struct std::hash<velto::StreamRequest> {
  std::size_t operator()(const velto::StreamRequest& r) const noexcept {
    return velto::hash_fields(r.anikoto_episode_id, r.language, r.session, r.title, r.anilist_id,
                              r.mal_id, r.episode, r.prefer_2160p, r.prefer_auto, r.provider);
  }
};
