// Walks text line by line without copying it. Lines end at a line feed; the
// empty piece after a final line feed is not a line.
#pragma once

#include <optional>
#include <string_view>

namespace velto::subtitles {

class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return position_ >= text_.size(); }

  // Where the next line starts: the text from a line's start to another
  // line's end is `text().substr(a, b - a)`.
  std::size_t position() const { return position_; }
  std::string_view text() const { return text_; }

  // The line `ahead` lines on (0: the next one), or none past the last.
  std::optional<std::string_view> peek(std::size_t ahead = 0) const {
    std::size_t at = position_;
    while (true) {
      if (at >= text_.size()) return std::nullopt;
      const std::size_t end = line_end(at);
      if (ahead-- == 0) return text_.substr(at, end - at);
      at = end + 1;
    }
  }

  // The next line, consumed; none past the last.
  std::optional<std::string_view> next() {
    if (at_end()) return std::nullopt;
    const std::size_t end = line_end(position_);
    const std::string_view line = text_.substr(position_, end - position_);
    position_ = end < text_.size() ? end + 1 : end;
    return line;
  }

 private:
  std::size_t line_end(std::size_t from) const {
    const std::size_t end = text_.find('\n', from);
    return end == std::string_view::npos ? text_.size() : end;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace velto::subtitles
