#include "velto/src/subtitles/ass_reader.hpp"

#include "velto/src/subtitles/line_cursor.hpp"
#include "velto/src/subtitles/white_space.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace velto::subtitles {

namespace {

constexpr std::string_view EVENTS = "[Events]";
constexpr std::string_view FORMAT = "Format:";
constexpr std::string_view DIALOGUE = "Dialogue:";

bool equals_ascii_lower(std::string_view field, std::string_view lower) {
  return std::ranges::equal(field, lower, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// What a Dialogue line needs from the Format line: how many fields there are
// and where the first "start", "end" and "text" are. The field names are not
// kept, so a Format line of any length costs no memory.
struct EventFormat {
  std::size_t count = 0;
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
  std::optional<std::size_t> text;
  bool last_is_text = false;

  // Dialogue lines are read only under a Format whose last field is Text, so
  // that the text, the last value, keeps its commas.
  bool reads_dialogue() const { return count > 0 && last_is_text && start && end && text; }
};

EventFormat read_format(std::string_view fields) {
  EventFormat format;
  while (true) {
    const std::size_t comma = fields.find(',');
    const std::string_view name = trim_white_space(fields.substr(0, comma));
    const std::size_t index = format.count++;
    if (!format.start && equals_ascii_lower(name, "start")) format.start = index;
    if (!format.end && equals_ascii_lower(name, "end")) format.end = index;
    const bool is_text = equals_ascii_lower(name, "text");
    if (!format.text && is_text) format.text = index;
    format.last_is_text = is_text;
    if (comma == std::string_view::npos) return format;
    fields.remove_prefix(comma + 1);
  }
}

struct DialogueValues {
  std::string_view start;
  std::string_view end;
  std::string_view text;
};

// Splits at commas into at most `format.count` values, the last one keeping
// the commas after it; none when a wanted field has no value.
std::optional<DialogueValues> read_dialogue(std::string_view values, const EventFormat& format) {
  const std::size_t wanted = std::max({*format.start, *format.end, *format.text});
  std::array<std::optional<std::string_view>, 3> found;
  for (std::size_t index = 0; index <= wanted; ++index) {
    const bool last = index + 1 == format.count;
    const std::size_t comma = last ? std::string_view::npos : values.find(',');
    const std::string_view value = values.substr(0, comma);
    if (index == *format.start) found[0] = value;
    if (index == *format.end) found[1] = value;
    if (index == *format.text) found[2] = value;
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
  if (!found[0] || !found[1] || !found[2]) return std::nullopt;
  return DialogueValues{*found[0], *found[1], *found[2]};
}

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint32_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// What the override blocks of one Dialogue line have said so far.
struct OverrideState {
  bool drawing = false;            // between \p1 (or above) and \p0
  std::optional<char> alignment;  // the digit of the line's first \an1 to \an9
};

// The numpad digit of an "an" tag ("an8", "an 8 "), when it is one of 1 to 9.
std::optional<char> alignment_digit(std::string_view tag) {
  if (!tag.starts_with("an")) return std::nullopt;
  const std::string_view value = trim_white_space(tag.substr(2));
  if (value.size() != 1 || value.front() < '1' || value.front() > '9') return std::nullopt;
  return value.front();
}

// Reads the tags of an override block: \p (drawing mode) and \an (where
// the line sits; the first one of a line holds, as renderers do).
void apply_override_block(std::string_view block, OverrideState& state) {
  while (true) {
    const std::size_t slash = block.find('\\');
    const std::string_view tag = block.substr(0, slash);
    if (!tag.empty() && tag.front() == 'p') {
      if (const auto level = parse_u32(trim_white_space(tag.substr(1)))) state.drawing = *level > 0;
    }
    if (!state.alignment) state.alignment = alignment_digit(tag);
    if (slash == std::string_view::npos) return;
    block.remove_prefix(slash + 1);
  }
}

void append_escaped(std::string& out, char c) {
  switch (c) {
    case '&': out.append("&amp;"); break;
    case '<': out.append("&lt;"); break;
    case '>': out.append("&gt;"); break;
    default: out += c;
  }
}

}  // namespace

bool has_events_section(std::string_view text) {
  std::size_t line_start = 0;
  // Each line is looked at once, at its first "[Events]", so a long line full
  // of them costs no more than reading it.
  for (std::size_t at = text.find(EVENTS); at != std::string_view::npos;
       at = text.find(EVENTS, line_start)) {
    line_start = text.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    if (trim_white_space(text.substr(line_start, line_end - line_start)) == EVENTS) return true;
    line_start = line_end;
  }
  return false;
}

std::optional<char> convert_ass_text(std::string_view text, std::string& out) {
  OverrideState state;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      const std::size_t close = std::min(text.find('}', i + 1), text.size());
      apply_override_block(text.substr(i + 1, close - i - 1), state);
      i = close + 1;
      continue;
    }
    ++i;
    if (state.drawing) continue;
    if (c != '\\' || i == text.size()) {
      append_escaped(out, c);
      continue;
    }
    switch (text[i]) {
      case 'N':
      case 'n':
        if (out.empty() || out.back() != '\n') out += '\n';
        ++i;
        break;
      case 'h':
        out.append("\u00A0");
        ++i;
        break;
      default:
        // The backslash stays; the character after it is read as any other.
        out += '\\';
    }
  }
  return state.alignment;
}

void add_alignment_tag(std::string& cue_text, char digit) {
  const std::string_view text = trim_white_space(cue_text);
  if (text.empty()) return;  // an empty cue stays empty
  // The tag goes right before the words, as the cue would trim them.
  std::string tagged = {'{', '\\', 'a', 'n', digit, '}'};
  tagged.append(text);
  cue_text = std::move(tagged);
}

void read_ass_cues(std::string_view text, WebvttWriter& writer) {
  LineCursor cursor(text);
  EventFormat format;
  bool in_events = false;
  std::string cue_text;
  while (const auto raw = cursor.next()) {
    const std::string_view line = trim_white_space(*raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      in_events = line == EVENTS;
      continue;
    }
    if (!in_events) continue;
    if (line.starts_with(FORMAT)) {
      format = read_format(line.substr(FORMAT.size()));
    } else if (line.starts_with(DIALOGUE) && format.reads_dialogue()) {
      const auto values = read_dialogue(line.substr(DIALOGUE.size()), format);
      if (!values) continue;
      cue_text.clear();
      if (const auto alignment = convert_ass_text(values->text, cue_text)) add_alignment_tag(cue_text, *alignment);
      writer.add(values->start, values->end, cue_text);
    }
  }
}

}  // namespace velto::subtitles
