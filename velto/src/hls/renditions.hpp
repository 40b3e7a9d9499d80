// The audio renditions of a master that a player loads by address (its
// "#EXT-X-MEDIA:" lines of TYPE=AUDIO with a URI), and a master reduced to
// the renditions that play, together with the variants that can still play
// without the ones taken out.
//
// Rendition numbering: every such line is one entry, counted from 0 in text
// order, whether or not its address resolves. A TYPE=AUDIO line without a
// URI is no entry: its audio is carried in the variants themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::hls {

struct AudioRenditionSlot {
  std::string group;              // its GROUP-ID as written
  std::optional<std::string> url;  // resolved against the master's address; none unless https

  friend bool operator==(const AudioRenditionSlot&, const AudioRenditionSlot&) = default;
};

// One entry per audio rendition with a URI, in text order.
std::vector<AudioRenditionSlot> master_audio_slots(std::string_view master_url, std::string_view text);

// One flag per variant slot (hls::VariantLines): whether the variant still
// has its audio once the renditions whose keep flag is false are gone. A
// variant naming an AUDIO group loses it when no rendition of that group is
// left (a rendition without a URI always stays); a variant naming no group,
// or a group no rendition line declares, keeps what it has. Entries past the
// end of the flags count as gone.
std::vector<bool> variants_with_audio(std::string_view text, const std::vector<bool>& keep_renditions);

// The master without the rendition lines whose keep flag is false (entries
// past the end of the flags are dropped); every other line as it was. Line
// ends become single line feeds.
std::string filter_master_renditions(std::string_view text, const std::vector<bool>& keep_renditions);

}  // namespace velto::hls
