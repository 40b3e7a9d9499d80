// The alternative audio tracks of a master playlist: its "#EXT-X-MEDIA:"
// lines of TYPE=AUDIO, as records and as the one rendition that suits an
// anime request's sub or dub choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

struct AudioRendition {
  std::string name;      // NAME, else LANGUAGE as written, else "audio"
  std::string language;  // LANGUAGE in ASCII lower case, "und" when absent
  bool is_default = false;  // DEFAULT is one of "1", "YES", "yes", "TRUE", "true"

  friend bool operator==(const AudioRendition&, const AudioRendition&) = default;
};

// Every audio rendition line in playlist order, duplicates included; empty
// for a media playlist or a master whose audio is muxed into the variants.
std::vector<AudioRendition> parse_audio_renditions(std::string_view master_text);

// The absolute address of the first audio rendition in English for "dub" or
// in Japanese for anything else, judged by its LANGUAGE and NAME; none when
// no rendition of that language has an address that resolves to https.
std::optional<std::string> pick_audio_rendition(std::string_view master_text, std::string_view base_url,
                                                std::string_view language);

}  // namespace velto
