// The testbed's media: one episode as HLS (six seconds unless asked for
// more), made by ffmpeg at start-up (two qualities, 360 and 240 lines, H.264
// in MPEG-TS; two audio renditions, English and Japanese, AAC; 2-second
// segments), beside one SRT and one ASS subtitle track. Nothing is committed
// but the recipe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace nalvo::testing {

// Writes an episode of `seconds` into `folder` (which must exist):
// "master.m3u8", one folder of playlist and segments per rendition,
// "subs/en.srt" and "subs/ja.ass". An error names what failed.
std::expected<void, std::string> make_testbed_media(const std::filesystem::path& folder, unsigned seconds = 6);

// The content type an origin gives a file of the media folder, by its
// extension.
std::string_view media_content_type(const std::filesystem::path& file);
// A file's bytes; the error names the file that cannot be read.
std::expected<std::string, std::string> read_text(const std::filesystem::path& file);
// A file's bytes, as an origin serves them (empty when it cannot be read).
std::string read_media_file(const std::filesystem::path& file);

// A fresh folder under the system's temporary folder, removed with its
// contents when the holder goes.
class TemporaryFolder {
 public:
  static std::expected<TemporaryFolder, std::string> create();
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace nalvo::testing
