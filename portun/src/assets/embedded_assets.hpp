// The web interface, built into the executable as a fixed table of files.
// The table is generated at build time from the web build's output; it is
// sorted by path (byte-wise) and never changes while the program runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace portun::assets {

struct EmbeddedAsset {
  // Relative to the web root, '/' as separator, no leading '/'.
  std::string_view path;
  // Seconds since the Unix epoch, as the file system reported them at build
  // time; a time the file system does not keep is absent.
  std::optional<std::uint64_t> modified;
  std::optional<std::uint64_t> created;
  std::array<std::uint8_t, 32> sha256;
  std::span<const std::byte> data;
};

// Every embedded file, sorted ascending by path, paths unique.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets() noexcept;

// The file whose path equals `path` once every '\' is turned into '/'.
// Byte-exact and case-sensitive: no decoding, no dot-segment or slash removal.
[[nodiscard]] const EmbeddedAsset* get_embedded_asset(std::string_view path);

// The media type for a path, from the extension of its last segment (segments
// split on '/' or '\'); "application/octet-stream" when there is none or it is
// not known. Extensions are compared without regard to ASCII letter case.
[[nodiscard]] std::string_view media_type_for(std::string_view path) noexcept;

// The extension media_type_for looks up: the text after the last '.' of the
// last segment; none when the segment has no '.', when its only '.' is its
// first character, or when it is "..". An empty extension ("name.") is present.
[[nodiscard]] std::optional<std::string_view> extension_of(std::string_view path) noexcept;

}  // namespace portun::assets
