#include "velto/src/providers/movy/sources_reply.hpp"

#include "platform/text/trim.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/hls/attributes.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"
#include "velto/src/sources/reply_source.hpp"
#include "velto/src/sources/titles_url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace velto {

namespace {

bool passes_server_rule(std::string_view server, std::string_view quality) {
  if (server == "austin") return quality == "English";
  if (server == "delhi") return quality == "Hindi";
  return true;
}

std::optional<std::uint32_t> height_of(std::string_view quality) {
  if (auto label = parse_quality_label(quality)) return label;
  auto number = hls::parse_decimal_u32(quality);
  if (number && *number >= 144 && *number <= 4320) return number;
  return std::nullopt;
}

bool has_address(const std::vector<TitleSource>& records, std::string_view address) {
  return std::ranges::any_of(records, [&](const TitleSource& r) { return r.address == address; });
}

bool is_master_line(std::string_view trimmed) {
  return trimmed.starts_with("#EXT-X-STREAM-INF") || trimmed.starts_with("#EXT-X-MEDIA:");
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(platform::text::trim_ascii_white_space(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// A decimal number as a playlist duration may be written: sign, digits,
// fraction, exponent, or the words for infinity and not-a-number; nothing
// around it. Independent of the locale.
std::optional<double> duration_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// --- MP4 boxes ---------------------------------------------------------------

using Bytes = std::span<const unsigned char>;

std::uint32_t be32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

struct Box {
  std::string_view type;
  Bytes payload;
  std::size_t size = 0;
};

// The box at the start of `rest`, or none when it is malformed.
std::optional<Box> read_box(Bytes rest) {
  if (rest.size() < 8) return std::nullopt;
  std::uint64_t size = be32(rest, 0);
  std::size_t header = 8;
  if (size == 1) {
    if (rest.size() < 16) return std::nullopt;
    size = (std::uint64_t{be32(rest, 8)} << 32) | be32(rest, 12);
    header = 16;
  } else if (size == 0) {
    size = rest.size();
  }
  if (size < header || size > rest.size()) return std::nullopt;
  const auto* type = reinterpret_cast<const char*>(rest.data() + 4);
  return Box{std::string_view(type, 4), rest.subspan(header, static_cast<std::size_t>(size) - header),
             static_cast<std::size_t>(size)};
}

enum class Walk : std::uint8_t { found, absent, malformed };

// The first child of `type` among `children`.
Walk find_child(Bytes children, std::string_view type, Box& out) {
  while (children.size() > 7) {
    auto box = read_box(children);
    if (!box) return Walk::malformed;
    if (box->type == type) {
      out = *box;
      return Walk::found;
    }
    children = children.subspan(box->size);
  }
  return Walk::absent;
}

bool is_sound_track(Bytes mdia) {
  while (mdia.size() > 7) {
    auto box = read_box(mdia);
    if (!box) return false;
    if (box->type == "hdlr" && box->payload.size() > 11 &&
        std::string_view(reinterpret_cast<const char*>(box->payload.data() + 8), 4) == "soun") {
      return true;
    }
    mdia = mdia.subspan(box->size);
  }
  return false;
}

std::optional<std::string> mdhd_language(Bytes payload) {
  if (payload.empty()) return std::nullopt;
  std::size_t at = 0;
  if (payload[0] == 0) {
    at = 20;
  } else if (payload[0] == 1) {
    at = 32;
  } else {
    return std::nullopt;
  }
  if (payload.size() < at + 2) return std::nullopt;
  const unsigned packed = (unsigned{payload[at]} << 8) | payload[at + 1];
  std::string code;
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (packed >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return std::nullopt;
    code += static_cast<char>(letter + 0x60);
  }
  return normalize_language_name(code);
}

}  // namespace

std::optional<std::string> movy_playlist_url(std::string_view address) {
  auto url = platform::weburl::parse(address);
  if (!url || !url->path().ends_with(".m3u8")) return std::nullopt;
  return resolve_titles_url(address, *url);
}

std::vector<TitleSource> parse_movy_sources_reply(const nlohmann::json& document, std::string_view server_language,
                                                  std::string_view server_name) {
  std::vector<TitleSource> records;
  if (!document.is_object()) return records;
  if (auto playlist = json_string_member(document, "playlist")) {
    if (auto address = movy_playlist_url(*playlist)) {
      records.push_back({std::move(*address), std::string(server_language), std::string(server_name), std::nullopt});
    }
  }
  const nlohmann::json* sources = json_member(document, "sources");
  if (sources == nullptr || !sources->is_array()) return records;
  const std::size_t count = std::min(sources->size(), kMovySourcesRead);
  for (std::size_t i = 0; i < count; ++i) {
    const nlohmann::json& item = (*sources)[i];
    if (!item.is_object()) continue;
    auto url = json_string_member(item, "url");
    if (!url) continue;
    auto address = movy_playlist_url(*url);
    if (!address) continue;
    const std::string_view quality = json_string_member(item, "quality").value_or("");
    if (!passes_server_rule(server_name, quality)) continue;
    std::string language = source_audio_language(item);
    if (language == kUndetermined) language = server_language;
    if (has_address(records, *address)) continue;
    records.push_back({std::move(*address), std::move(language), std::string(server_name), height_of(quality)});
  }
  return records;
}

std::optional<double> finished_media_playlist_length(std::string_view playlist) {
  const auto lines = trimmed_lines(playlist);
  if (std::ranges::any_of(lines, is_master_line)) return std::nullopt;
  bool ended = false;
  double sum = 0;
  for (auto line : lines) {
    if (line == "#EXT-X-ENDLIST") ended = true;
    if (!line.starts_with("#EXTINF:")) continue;
    line.remove_prefix(8);
    auto value = duration_number(line.substr(0, line.find(',')));
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    sum += *value;
  }
  if (!(sum > 0) || !ended) return std::nullopt;
  return sum;
}

bool media_playlist_fits_duration(std::string_view playlist, double expected) {
  if (!std::isfinite(expected) || expected <= 0) return false;
  const auto length = finished_media_playlist_length(playlist);
  if (!length) return false;
  const double tolerance = std::min(900.0, std::max(90.0, 0.15 * expected));
  return std::abs(*length - expected) <= tolerance;
}

bool media_playlist_fits(std::string_view playlist, std::optional<double> expected) {
  return expected ? media_playlist_fits_duration(playlist, *expected)
                  : finished_media_playlist_length(playlist).has_value();
}

std::optional<std::string> mp4_audio_language(std::span<const unsigned char> segment) {
  Bytes rest = segment;
  std::optional<Box> moov;
  while (rest.size() >= 8) {
    auto box = read_box(rest);
    if (!box) return std::nullopt;
    if (box->type == "moov") {
      moov = box;
      break;
    }
    rest = rest.subspan(box->size);
  }
  if (!moov) return std::nullopt;

  Bytes children = moov->payload;
  while (children.size() > 7) {
    auto child = read_box(children);
    if (!child) return std::nullopt;
    children = children.subspan(child->size);
    if (child->type != "trak") continue;
    Box mdia;
    if (find_child(child->payload, "mdia", mdia) != Walk::found) continue;
    if (!is_sound_track(mdia.payload)) continue;
    Box mdhd;
    if (find_child(mdia.payload, "mdhd", mdhd) != Walk::found) return std::nullopt;
    return mdhd_language(mdhd.payload);
  }
  return std::nullopt;
}

bool language_matches(const StreamRequest& request, const std::optional<std::string>& language) {
  if (request.title) {
    if (!language || *language == kUndetermined) return true;
    std::string_view wanted = request.language;
    return *language == wanted.substr(0, wanted.find('-'));
  }
  if (!language) return false;
  if (*language == "ja") return request.language == "sub";
  if (*language == "en") return request.language == "dub";
  return false;
}

}  // namespace velto
