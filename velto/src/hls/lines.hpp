// Playlist text, line by line, the way every reader here walks it: split at
// line feeds, a carriage return right before a line feed goes with it, and a
// last piece after the final line feed is a line only when it is not empty.
// Lines are views into the caller's text; nothing is copied.
#pragma once

#include "platform/text/unicode.hpp"

#include <cstddef>
#include <iterator>
#include <string_view>

namespace velto::hls {

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    explicit iterator(std::string_view text) : rest_(text) { advance(); }

    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.done_; }

   private:
    void advance() {
      if (rest_.empty()) {
        done_ = true;
        return;
      }
      const std::size_t feed = rest_.find('\n');
      if (feed == std::string_view::npos) {
        line_ = rest_;
        rest_ = {};
        return;
      }
      line_ = rest_.substr(0, feed);
      if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
      rest_.remove_prefix(feed + 1);
    }

    std::string_view rest_;
    std::string_view line_;
    bool done_ = false;
  };

  iterator begin() const { return iterator(text_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

inline std::string_view trim(std::string_view line) { return platform::unicode::trim_white_space(line); }

// A trimmed line starts with a tag when its first bytes are the tag exactly:
// tag names are case-sensitive, so "#ext-x-media:" is no tag.
inline bool starts_with_tag(std::string_view trimmed, std::string_view tag) {
  return trimmed.starts_with(tag);
}

inline bool is_comment_or_tag(std::string_view trimmed) { return trimmed.starts_with('#'); }

}  // namespace velto::hls
