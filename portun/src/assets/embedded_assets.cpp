// Lookup over the generated table of embedded files, and the media types the
// asset route answers with. The table itself (`embedded_assets()`) is defined
// by the source generated from the web build's output.
#include "portun/src/assets/embedded_assets.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace portun::assets {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Extension (lower case) -> media type, sorted by extension for binary search.
// The usual registrations; only html, js, css and png are embedded today, the
// rest keep the answer sensible for any file the interface might add.
constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"m3u", "audio/x-mpegurl"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4s", "video/iso.segment"},
    {"m4v", "video/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpd", "application/dash+xml"},
    {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"srt", "application/x-subrip"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"vtt", "text/vtt"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
};

// Looks for a neighbouring pair whose left extension is not smaller than the right one; finding
// none proves strict ascending order. Using >= instead of > makes a repeated extension fail too.
constexpr bool sorted_and_unique() {
  return std::ranges::adjacent_find(kMediaTypes, [](const auto& a, const auto& b) {
           return a.first >= b.first;
         }) == std::ranges::end(kMediaTypes);
}
// media_type_for searches by halving, so an entry out of place could be missed without any error
// at run time; this stops the build instead.
static_assert(sorted_and_unique(), "kMediaTypes must be sorted by extension, without repeats");

// Worked out from the table at compile time, 11 for "webmanifest", so a longer extension added
// later enlarges the buffer in media_type_for by itself.
constexpr std::size_t kLongestExtension = std::ranges::max(
    kMediaTypes, {}, [](const auto& entry) { return entry.first.size(); }).first.size();

// Changes only A to Z, whatever the locale; other bytes pass through as they are.
constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A path ending in a separator gives an empty segment, which then has no extension.
std::string_view last_segment(std::string_view path) noexcept {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const EmbeddedAsset* find_exact(std::string_view path) noexcept {
  const auto table = embedded_assets();
  // string_view compares as unsigned bytes, the order the generator sorted by.
  const auto found = std::ranges::lower_bound(table, path, {}, &EmbeddedAsset::path);
  // lower_bound stops at the first path not less than the wanted one, which may be the end or
  // merely a neighbour, so both must be ruled out. The result points into the table itself, not at
  // a copy: body_for in the asset route subtracts the table's start from it to get an index.
  if (found == table.end() || found->path != path) return nullptr;
  return &*found;
}

}  // namespace

const EmbeddedAsset* get_embedded_asset(std::string_view path) {
  // Most requests carry no backslash; only those need a rewritten copy.
  if (path.find('\\') == std::string_view::npos) return find_exact(path);
  // The copy may die on return, because the result refers to the table and not to the text
  // searched for.
  std::string wanted(path);
  std::ranges::replace(wanted, '\\', '/');
  return find_exact(wanted);
}

std::optional<std::string_view> extension_of(std::string_view path) noexcept {
  const auto segment = last_segment(path);
  // Without this test the second dot of ".." would count as the start of an empty extension.
  if (segment == "..") return std::nullopt;
  const auto dot = segment.rfind('.');
  // Only the last dot matters, so "app.min.js" gives "js". A dot in first place marks a hidden
  // file such as ".profile", which has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return segment.substr(dot + 1);
}

std::string_view media_type_for(std::string_view path) noexcept {
  const auto extension = extension_of(path);
  // The length test must come before the copy below, which would otherwise write past the fixed
  // buffer. No known extension is longer, so nothing is lost.
  if (!extension || extension->size() > kLongestExtension) return kOctetStream;
  std::array<char, kLongestExtension> buffer{};
  std::ranges::transform(*extension, buffer.begin(), ascii_lower);
  // The view covers just the extension's own length; with the buffer's zero padding included,
  // "png" would not equal its table entry. An empty extension, as in "name.", matches no entry and
  // gets the default type.
  const std::string_view lowered(buffer.data(), extension->size());
  const auto found = std::ranges::lower_bound(
      kMediaTypes, lowered, {}, [](const auto& entry) { return entry.first; });
  if (found == std::ranges::end(kMediaTypes) || found->first != lowered) return kOctetStream;
  return found->second;
}

}  // namespace portun::assets
