// WebVTT cue blocks: one cue written from its start, end and text, and the
// list of them that becomes the document.
#pragma once

#include "velto/src/subtitles/subtitle_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::subtitles {

// "start --> end", a line feed and the text, trimmed. None (the cue is
// dropped) when a time does not read, the end is not after the start, or the
// text is only white space. A "-->" inside the text is written "--&gt;": in a
// cue payload it would be read as the timing line of a new cue. The text holds
// no blank line (one would end the cue): SRT blocks end at one, and the ASS
// reader never writes two line breaks in a row.
std::optional<std::string> format_webvtt_cue(std::string_view start, std::string_view end,
                                             std::string_view text);

// The start of a cue block in milliseconds: its first token read as a time,
// or 0 when that does not read.
std::uint64_t cue_sort_key(std::string_view block);

// What a writer that holds no cue block answers.
enum class WithoutCues : std::uint8_t {
  Refuse,          // NoCues
  EmptyWhenTimed,  // a document of no cue when some cue had readable times
                   // (its text was empty), NoCues otherwise
};

// Collects cue blocks into one buffer as they are made and puts them in order
// of their starts at the end. Blocks with equal starts keep their order.
class WebvttWriter {
 public:
  // `expected_size`: about how long the document will be (the input's
  // length serves), so that it is rarely copied while it grows.
  explicit WebvttWriter(std::size_t expected_size = 0);

  // Adds the cue unless `format_webvtt_cue` would drop it; says whether it did.
  bool add(std::string_view start, std::string_view end, std::string_view text);

  bool empty() const { return blocks_.empty(); }

  // "WEBVTT", a blank line and the blocks with a blank line between them;
  // without a block, as `without` says.
  std::expected<std::string, SubtitleError> finish(WithoutCues without = WithoutCues::Refuse) &&;

 private:
  struct Block {
    std::uint64_t start;
    std::size_t offset;
    std::size_t length;
  };

  std::string buffer_;
  std::vector<Block> blocks_;
  bool in_order_ = true;
  bool timed_cue_ = false;  // a cue whose times read was offered, kept or not
};

}  // namespace velto::subtitles
