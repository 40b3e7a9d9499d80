// What went wrong in the metadata service, as one closed list of kinds. The
// lookups and readers below the router say which kind; only the router's
// table (app/error_replies) decides what a client sees for each.
#pragma once

#include <cstdint>

namespace orvo {

enum class MetadataError : std::uint8_t {
  invalid_anime_id,
  invalid_episode_request,
  invalid_identity_request,
  invalid_stream_request,
  language_not_sub_or_dub,
  anime_id_and_episode_required,
  identity_unresolved,
  episodes_unavailable,
  relations_unavailable,
  titles_unavailable,
  watch_request_invalid,
  watch_route_not_found,
  watch_title_not_found,
  watch_metadata_unavailable,
  not_configured,
};

}  // namespace orvo
