/*
 * Turns a cue's start, end and text into a WebVTT block, either as a string of its own or at the
 * end of a writer's buffer. Both ways read the times first and then share one append step, so they
 * drop the same cues. While its buffer grows, the writer notes where each kept block lies and when
 * it starts. Finishing hands that buffer over, or copies the blocks out in order of their starts.
 */
#include "velto/src/subtitles/cue_block.hpp"

#include "velto/src/subtitles/cue_time.hpp"
#include "velto/src/subtitles/white_space.hpp"

#include <algorithm>

namespace velto::subtitles {

namespace {

constexpr std::string_view HEADER = "WEBVTT\n\n";
constexpr std::string_view SEPARATOR = "\n\n";
constexpr std::string_view ARROW = "-->";

void append_payload(std::string& out, std::string_view text) {
  for (std::size_t at = text.find(ARROW); at != std::string_view::npos; at = text.find(ARROW)) {
    out.append(text.substr(0, at));
    out.append("--&gt;");
    text.remove_prefix(at + ARROW.size());
  }
  out.append(text);
}

struct CueTimes {
  std::uint64_t start;
  std::uint64_t end;
};

// Both times read and the end is after the start.
std::optional<CueTimes> read_cue_times(std::string_view start_text, std::string_view end_text) {
  const auto start = parse_cue_timestamp(start_text);
  const auto end = parse_cue_timestamp(end_text);
  if (!start || !end || *end <= *start) return std::nullopt;
  return CueTimes{*start, *end};
}

// Appends the block of a cue whose times read, or leaves `out` alone and
// answers false when its text is only white space.
bool append_cue(std::string& out, CueTimes times, std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return false;
  append_cue_time(out, times.start);
  out.append(" --> ");
  append_cue_time(out, times.end);
  out += '\n';
  append_payload(out, text);
  return true;
}

}  // namespace

std::optional<std::string> format_webvtt_cue(std::string_view start, std::string_view end,
                                             std::string_view text) {
  const auto times = read_cue_times(start, end);
  std::string block;
  if (!times || !append_cue(block, *times, text)) return std::nullopt;
  return block;
}

std::uint64_t cue_sort_key(std::string_view block) {
  return parse_cue_timestamp(first_token(block)).value_or(0);
}

WebvttWriter::WebvttWriter(std::size_t expected_size) {
  // Reserving beyond what is written costs address space, not memory.
  buffer_.reserve(HEADER.size() + expected_size);
  buffer_.append(HEADER);
  // A guess of one cue per 64 bytes; the list still grows when there are more.
  blocks_.reserve(expected_size / 64);
}

bool WebvttWriter::add(std::string_view start, std::string_view end, std::string_view text) {
  const auto times = read_cue_times(start, end);
  if (!times) return false;
  // Set before the text is looked at, so a cue with readable times and empty text counts too.
  timed_cue_ = true;
  // Taken before the separator, so that a refused cue takes its separator back with it; `offset`
  // comes after it, so the noted block holds none.
  const std::size_t mark = buffer_.size();
  if (!blocks_.empty()) buffer_.append(SEPARATOR);
  const std::size_t offset = buffer_.size();
  if (!append_cue(buffer_, *times, text)) {
    buffer_.resize(mark);
    return false;
  }
  // Comparing with the last block is enough: while the flag is still true, that block has the
  // latest start. Equal starts count as in order.
  if (!blocks_.empty() && times->start < blocks_.back().start) in_order_ = false;
  blocks_.push_back({times->start, offset, buffer_.size() - offset});
  return true;
}

// May move the buffer out, so the writer is not to be used afterwards.
std::expected<std::string, SubtitleError> WebvttWriter::finish(WithoutCues without) && {
  if (blocks_.empty()) {
    if (without == WithoutCues::EmptyWhenTimed && timed_cue_) return std::move(buffer_);
    return std::unexpected(SubtitleError::NoCues);
  }
  // Most files list their cues in order: then the buffer is the document.
  if (in_order_) return std::move(buffer_);

  // Only the notes are sorted; the text stays where it is until copied.
  std::ranges::stable_sort(blocks_, {}, &Block::start);
  std::string document;
  document.reserve(buffer_.size());
  document.append(HEADER);
  for (const Block& block : blocks_) {
    if (&block != &blocks_.front()) document.append(SEPARATOR);
    document.append(buffer_, block.offset, block.length);
  }
  return document;
}

}  // namespace velto::subtitles
